// What screen readers are told about a widget beyond what its class says.
#pragma once

#include <QAccessible>

class QWidget;

namespace velmora::ui {

// Exposes widget with role instead of its class's own. A Link is activated by its press action
// as by a Space key pressed on it. Call before anything asks for the widget's interface.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

} // namespace velmora::ui
