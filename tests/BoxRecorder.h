// Reads every message box the program shows, then presses its OK button, so tests see the real
// box's caption, text and icon without a person.
#pragma once

#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <vector>

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

class BoxRecorder {
public:
    BoxRecorder() {
        velmora::ui::setMessageBoxWatcher([this](QMessageBox& box) {
            QStringList buttons;
            for (const QAbstractButton* b : box.buttons())
                buttons << b->text();
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), buttons});
            box.button(QMessageBox::Ok)->click();
        });
    }
    ~BoxRecorder() { velmora::ui::setMessageBoxWatcher({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    // The texts shown since the last call, emptied.
    std::vector<ShownBox> take() { return std::exchange(boxes, {}); }

    std::vector<ShownBox> boxes;
};
