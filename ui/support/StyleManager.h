// Visual styles kept among the program's resources (":/styles/<Name>.qss" with its palette in
// "<Name>.palette"), applied to the whole application.
#pragma once

#include <QString>

namespace velmora::ui {

// Looks the style up by name, ignoring case, and applies it. When it is missing and showError is
// set, shows "Style '<name>' not found"; the default look stays.
bool trySetStyle(const QString& name, bool showError);

} // namespace velmora::ui
