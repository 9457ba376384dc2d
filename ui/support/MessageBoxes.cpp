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

void showBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    if (watcher())
        QTimer::singleShot(0, &box, [&box] { watcher()(box); });
    box.exec();
}

} // namespace

void showMessage(const QString& text) {
    showBox(QMessageBox::NoIcon, text);
}

void showErrorBox(const QString& text) {
    showBox(QMessageBox::Critical, text);
}

QString withClosingPeriod(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showFailure(const QString& message) {
    showErrorBox(withClosingPeriod(message));
}

void setMessageBoxWatcher(MessageBoxWatcher value) {
    watcher() = std::move(value);
}

} // namespace velmora::ui
