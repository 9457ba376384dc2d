/*
 * Answers with the path last set, or the platform's default while none is set; setting an empty
 * path restores the default.
 */
#include "HostsLocation.h"

namespace velmora::platform {

namespace {

QString& overridden() {
    static QString value;
    return value;
}

} // namespace

QString systemHostsPath() {
    if (!overridden().isEmpty())
        return overridden();
    return defaultHostsPath();
}

void setSystemHostsPath(const QString& path) {
    overridden() = path;
}

} // namespace velmora::platform
