#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace velmora::ui {

QPoint placementInside(const QRect& area, const QSize& size) {
    return {area.left() + std::max(0, (area.width() - size.width()) / 2),
            area.top() + std::max(0, (area.height() - size.height()) / 2)};
}

void placeOnScreen(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame, once the window system has given one, is part of what must fit.
    window->move(placementInside(screen->availableGeometry(), window->frameGeometry().size()));
}

} // namespace velmora::ui
