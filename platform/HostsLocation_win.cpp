#include "HostsLocation.h"

#include <windows.h>

#include <vector>

namespace velmora::platform {

// The system folder as long as it is (no MAX_PATH limit), with "\drivers\etc\hosts" after it.
// Without a system folder the path is empty, never one relative to the working folder.
QString defaultHostsPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0)
            return QString();
        if (length < buffer.size())
            return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length)) +
                   QStringLiteral("\\drivers\\etc\\hosts");
        buffer.resize(length); // the size it needs, with its terminating NUL
    }
}

} // namespace velmora::platform
