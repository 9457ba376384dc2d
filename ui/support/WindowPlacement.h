// Where a fixed-size window opens.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace velmora::ui {

// Centred in area where it fits; along an axis where it does not, at the area's start, so the
// title bar and the first controls stay on screen.
QPoint placementInside(const QRect& area, const QSize& size);

// Moves window so by the rule above, within its screen's available area.
void placeOnScreen(QWidget* window);

} // namespace velmora::ui
