// The program's modal boxes, captioned with the application title: the information box for its
// own messages, the error box where failures end, and the question box for a choice the user
// must make before the program goes on.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;

namespace velmora::ui {

// Information box with one OK button.
void showMessage(const QString& text);
// Error box showing text exactly as given.
void showErrorBox(const QString& text);
// The general error box for a failure that ended a handler: a period is appended when the
// message's last character sorts above ".".
void showFailure(const QString& message);
QString withClosingPeriod(const QString& message);
// Question box with 是 and 否: Enter takes 是, Escape (or closing the box) 否. True for 是.
bool askQuestion(const QString& text);

// Called with every box once it is on screen; tests use it to read and dismiss boxes.
using MessageBoxWatcher = std::function<void(QMessageBox&)>;
void setMessageBoxWatcher(MessageBoxWatcher watcher);

} // namespace velmora::ui
