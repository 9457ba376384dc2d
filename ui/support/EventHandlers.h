// Binding event handlers to controls. A handler the user starts runs under a guard: a failure
// ends it in the general error box and never crosses the event loop. Triggering a control's
// click from another handler calls the bound handler directly, so its failure travels up to
// the handler the user started. Keys bound here run the same handlers as the clicks.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QAbstractItemView;
class QWidget;

namespace velmora::ui {

using Handler = std::function<void()>;

// Runs handler; an exception leaving it goes to the general error box.
void runUserHandler(const Handler& handler);

class EventHandlers : public QObject {
    Q_OBJECT
public:
    explicit EventHandlers(QObject* parent = nullptr);

    // A bound button also answers Enter while it has focus (Space is the button's own).
    void bindClick(QAbstractButton* button, Handler handler);
    // Clicks on a widget that has no clicked signal of its own, such as a label.
    void bindWidgetClick(QWidget* widget, Handler handler);
    // Runs the click handler bound to button as if it had been clicked, hidden or not.
    void triggerClick(QAbstractButton* button) const;

    // Any of keys pressed in source (no modifier but the keypad's) runs the click handler bound
    // to target, as the user's click on target would. A held key runs it once.
    void bindKeys(QWidget* source, std::initializer_list<int> keys, const QObject* target);
    // Focus arriving in view by keyboard picks no row, so the first Down selects row 0.
    void keepNoRowOnFocus(QAbstractItemView* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct KeyBinding {
        int key;
        const QObject* target;
    };
    void watch(QObject* object);

    std::unordered_map<const QObject*, Handler> clickHandlers_;
    std::unordered_map<const QObject*, Handler> widgetClicks_;
    std::unordered_map<const QObject*, std::vector<KeyBinding>> keyBindings_;
    std::unordered_map<const QObject*, bool> noRowOnFocus_;
};

} // namespace velmora::ui
