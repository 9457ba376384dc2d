#include "EventHandlers.h"

#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <exception>
#include <stdexcept>

namespace velmora::ui {

void runUserHandler(const Handler& handler) {
    try {
        handler();
    } catch (const std::bad_alloc&) {
        showFailure(QStringLiteral("内存不足")); // said in the program's own language
    } catch (const std::exception& e) {
        showFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        showFailure(QStringLiteral("未知错误"));
    }
}

EventHandlers::EventHandlers(QObject* parent) : QObject(parent) {}

void EventHandlers::watch(QObject* object) {
    // Installing twice would run each event through the filter twice.
    object->removeEventFilter(this);
    object->installEventFilter(this);
}

void EventHandlers::bindClick(QAbstractButton* button, Handler handler) {
    // Copied, since the connection below moves the handler away.
    clickHandlers_[button] = handler;
    connect(button, &QAbstractButton::clicked, this,
            [handler = std::move(handler)] { runUserHandler(handler); });
    bindKeys(button, {Qt::Key_Return, Qt::Key_Enter}, button);
}

void EventHandlers::bindWidgetClick(QWidget* widget, Handler handler) {
    clickHandlers_[widget] = handler;
    widgetClicks_[widget] = std::move(handler);
    watch(widget);
}

// Runs the handler directly, without a guard: an exception reaches the caller and skips its
// remaining steps. An unbound button does nothing.
void EventHandlers::triggerClick(QAbstractButton* button) const {
    const auto it = clickHandlers_.find(button);
    if (it != clickHandlers_.end())
        it->second();
}

void EventHandlers::bindKeys(QWidget* source, std::initializer_list<int> keys,
                             const QObject* target) {
    for (int key : keys)
        keyBindings_[source].push_back({key, target});
    watch(source);
}

void EventHandlers::keepNoRowOnFocus(QAbstractItemView* view) {
    noRowOnFocus_[view] = true;
    watch(view);
}

bool EventHandlers::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        const auto it = widgetClicks_.find(watched);
        if (it != widgetClicks_.end()) {
            runUserHandler(it->second);
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // With no row current (as focus leaves it) the view takes every move from the first row
        // to the first row itself: End or Page Down would pick the first line, and a Delete after
        // delete it. They go from the first row instead; Down still picks the first row. A list
        // of one row is left to the view, whose move to that row picks it.
        if (auto* view = qobject_cast<QAbstractItemView*>(watched);
            view && noRowOnFocus_.count(watched) && !view->currentIndex().isValid() &&
            view->model() && view->model()->rowCount() > 1 &&
            (keyEvent->key() == Qt::Key_End || keyEvent->key() == Qt::Key_PageDown))
            if (QItemSelectionModel* selection = view->selectionModel())
                selection->setCurrentIndex(view->model()->index(0, 0),
                                           QItemSelectionModel::NoUpdate);
        const auto bindings = keyBindings_.find(watched);
        if (bindings == keyBindings_.end() || (keyEvent->modifiers() & ~Qt::KeypadModifier))
            break;
        for (const KeyBinding& binding : bindings->second) {
            if (binding.key != keyEvent->key())
                continue;
            const auto handler = clickHandlers_.find(binding.target);
            if (handler == clickHandlers_.end())
                break;
            const auto* target = qobject_cast<const QWidget*>(binding.target);
            if (!keyEvent->isAutoRepeat() && (!target || target->isEnabled()))
                runUserHandler(handler->second);
            return true;
        }
        break;
    }
    case QEvent::FocusIn: {
        auto* view = qobject_cast<QAbstractItemView*>(watched);
        if (!view || !noRowOnFocus_.count(watched) || view->currentIndex().isValid())
            break;
        // The view makes its first row current when focus arrives; a Down key would then
        // skip it. Let the view take focus, then take the row back.
        watched->event(event);
        if (QItemSelectionModel* selection = view->selectionModel())
            selection->clearCurrentIndex();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmora::ui
