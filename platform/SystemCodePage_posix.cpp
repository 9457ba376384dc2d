#include "SystemCodePage.h"

#include "Utf8.h"

namespace platform {

AnsiCodePage systemCodePage() {
    // The narrow system encoding on Linux is UTF-8.
    return {decodeUtf8, encodeUtf8};
}

} // namespace platform
