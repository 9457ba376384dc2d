/*
 * Gives one fixed path, with no lookup and no failure case.
 */
#include "HostsLocation.h"

namespace velmora::platform {

QString defaultHostsPath() {
    return QStringLiteral("/etc/hosts");
}

} // namespace velmora::platform
