#include "HostsLocation.h"

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>
#endif

namespace platform {

namespace {

QString& overridden() {
    static QString value;
    return value;
}

#ifdef _WIN32
QString systemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_SYSTEM, &items))) {
        SHGetPathFromIDListW(items, buffer);
        CoTaskMemFree(items);
    }
    return QString::fromWCharArray(buffer);
}
#endif

} // namespace

QString systemHostsPath() {
    if (!overridden().isEmpty())
        return overridden();
#ifdef _WIN32
    return systemFolder() + QStringLiteral("\\drivers\\etc\\hosts");
#else
    return QStringLiteral("/etc/hosts");
#endif
}

void setSystemHostsPath(const QString& path) {
    overridden() = path;
}

} // namespace platform
