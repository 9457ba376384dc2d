// Host names in other scripts (百度.中国) as the resolver is asked for them: browsers look up a
// name's ASCII form (xn--wxtr44c.xn--fiqs8s), which a hosts line must hold to block it.
#pragma once

#include <string>

namespace velmora::platform {

// The line with the ASCII form of each such name written after the name itself, up to a
// comment ("#…"); a line without one comes back as it is.
std::u16string withAsciiHostNames(const std::u16string& line);

} // namespace velmora::platform
