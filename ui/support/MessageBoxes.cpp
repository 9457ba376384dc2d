/*
 * Builds modal boxes over the active window and blocks in exec until the user answers. Message,
 * error and question boxes all pass through one runner, which lets an installed watcher see each
 * box.
 */
#include "MessageBoxes.h"

#include "Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace velmora::ui {

namespace {

MessageBoxWatcher& watcher() {
    static MessageBoxWatcher value;
    return value;
}

void run(QMessageBox& box) {
    // exec does not return until the box closes, so the watcher call is queued first and fires
    // inside the box's own event loop. With the box as context, the call is dropped if the box is
    // destroyed first.
    if (watcher())
        QTimer::singleShot(0, &box, [&box] { watcher()(box); });
    box.exec();
}

void showBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    run(box);
}

} // namespace

void showMessage(const QString& text) {
    showBox(QMessageBox::NoIcon, text);
}

void showErrorBox(const QString& text) {
    showBox(QMessageBox::Critical, text);
}

QString withClosingPeriod(const QString& message) {
    // "Disk full" gains a period; "Stop!" stays, since "!" sorts below ".".
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showFailure(const QString& message) {
    showErrorBox(withClosingPeriod(message));
}

bool askQuestion(const QString& text) {
    QMessageBox box(QMessageBox::Question, applicationTitle(), text,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    run(box);
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void setMessageBoxWatcher(MessageBoxWatcher value) {
    watcher() = std::move(value);
}

} // namespace velmora::ui
