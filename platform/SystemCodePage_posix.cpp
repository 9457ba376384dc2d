#include "SystemCodePage.h"

#include "Utf8.h"

namespace velmora::platform {

core::AnsiCodePage systemCodePage() {
    // The narrow system encoding on Linux is UTF-8.
    return {core::decodeUtf8, core::encodeUtf8, true};
}

} // namespace velmora::platform
