#include "EventHandlers.h"

#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QMouseEvent>

#include <exception>
#include <stdexcept>

namespace platform {

void runUserHandler(const Handler& handler) {
    try {
        handler();
    } catch (const std::bad_alloc&) {
        showFailure(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        showFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        showFailure(QStringLiteral("未知错误"));
    }
}

EventHandlers::EventHandlers(QObject* parent) : QObject(parent) {}

void EventHandlers::bindClick(QAbstractButton* button, Handler handler) {
    clickHandlers_[button] = handler;
    connect(button, &QAbstractButton::clicked, this,
            [handler = std::move(handler)] { runUserHandler(handler); });
}

void EventHandlers::bindWidgetClick(QWidget* widget, Handler handler) {
    clickHandlers_[widget] = std::move(handler);
    widget->installEventFilter(this);
}

void EventHandlers::triggerClick(QAbstractButton* button) const {
    const auto it = clickHandlers_.find(button);
    if (it != clickHandlers_.end())
        it->second();
}

bool EventHandlers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const auto it = clickHandlers_.find(watched);
        if (it != clickHandlers_.end()) {
            runUserHandler(it->second);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
