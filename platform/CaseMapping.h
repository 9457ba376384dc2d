// Length-keeping lower-casing: every UTF-16 code unit maps to its Unicode simple lower case,
// whatever the process's locale.
#pragma once

#include <QString>

#include <array>

namespace velmora::platform {

// One entry per code unit; built once.
const std::array<char16_t, 65536>& lowerCaseTable();

} // namespace velmora::platform
