// Reads every message box the program shows, then presses its OK button, so tests see the real
// box's caption, text and icon without a person. A question box is answered with keys pressed
// where its focus is, as a person at the keyboard answers it (Escape unless a test says else).
#pragma once

#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>

#include <vector>

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
    QStringList spokenButtons; // each button's name to a screen reader, where it takes focus
    QString answer;            // the text of the button that closed it
};

class BoxRecorder {
public:
    BoxRecorder() {
        velmora::ui::setMessageBoxWatcher([this](QMessageBox& box) {
            ShownBox shown{box.windowTitle(), box.text(), box.icon(), {}, {}, {}};
            for (QAbstractButton* b : box.buttons()) {
                shown.buttons << b->text();
                if (b->focusPolicy() & Qt::TabFocus)
                    shown.spokenButtons
                        << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
            }
            if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
                ok->click();
            } else {
                // Its keys go where a person's would: to the box, in front, where its focus is.
                QApplication::setActiveWindow(&box);
                for (const QKeyCombination key : answerKeys) {
                    QWidget* focus = box.focusWidget() ? box.focusWidget() : &box;
                    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
                    QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
                    QApplication::sendEvent(focus, &press);
                    QApplication::sendEvent(focus, &release);
                }
                if (box.isVisible()) // the keys did not close it: never leave a test waiting
                    box.reject();
            }
            shown.answer = box.clickedButton() ? box.clickedButton()->text() : QString();
            boxes.push_back(shown);
        });
    }
    ~BoxRecorder() { velmora::ui::setMessageBoxWatcher({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    // The texts shown since the last call, emptied.
    std::vector<ShownBox> take() { return std::exchange(boxes, {}); }

    std::vector<ShownBox> boxes;
    // Pressed, one after another, in every question box.
    std::vector<QKeyCombination> answerKeys = {Qt::Key_Escape};
};
