// The search over the hosts lines: every line that holds the keyword, ignoring case, with "*"
// and "?" in the keyword acting as wildcards.
#pragma once

#include "FoundLines.h"
#include "HostsLines.h"
#include "LowerCase.h"

#include <string_view>
#include <vector>

namespace velmora::core {

// The matching lines.
FoundLines searchLines(const HostsLines& lines, std::u16string_view keyword,
                       const LowerCaseMap& lower);

} // namespace velmora::core
