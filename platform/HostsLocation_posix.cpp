#include "HostsLocation.h"

namespace platform {

QString defaultHostsPath() {
    return QStringLiteral("/etc/hosts");
}

} // namespace platform
