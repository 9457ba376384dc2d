// Binding event handlers to controls. A handler the user starts runs under a guard: a failure
// ends it in the general error box and never crosses the event loop. Triggering a control's
// click from another handler calls the bound handler directly, so its failure travels up to
// the handler the user started.
#pragma once

#include <QObject>

#include <functional>
#include <unordered_map>

class QAbstractButton;
class QWidget;

namespace platform {

using Handler = std::function<void()>;

// Runs handler; an exception leaving it goes to the general error box.
void runUserHandler(const Handler& handler);

class EventHandlers : public QObject {
    Q_OBJECT
public:
    explicit EventHandlers(QObject* parent = nullptr);

    void bindClick(QAbstractButton* button, Handler handler);
    // Clicks on a widget that has no clicked signal of its own, such as a label.
    void bindWidgetClick(QWidget* widget, Handler handler);
    // Runs the click handler bound to button as if it had been clicked, hidden or not.
    void triggerClick(QAbstractButton* button) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unordered_map<const QObject*, Handler> clickHandlers_;
};

} // namespace platform
