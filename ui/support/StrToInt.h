// Strict decimal text to integer.
#pragma once

#include <QString>

namespace velmora::ui {

// An optional sign and decimal digits that fit an int; anything else throws std::runtime_error
// "'<text>' is not a valid integer value".
int strToInt(const QString& text);

} // namespace velmora::ui
