#include "SystemCodePage.h"

#include "WindowsCodePages.h"

namespace velmora::platform {

core::AnsiCodePage systemCodePage() {
    // GetACP() decides; where it is 65001 the conversion is UTF-8's.
    return ansiCodePage();
}

} // namespace velmora::platform
