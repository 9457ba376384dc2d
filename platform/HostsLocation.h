// Where the system's hosts file is: /etc/hosts, or below the system folder on Windows.
#pragma once

#include <QString>

namespace velmora::platform {

QString systemHostsPath();
// The system's own hosts file, whatever setSystemHostsPath says.
QString defaultHostsPath();
// Points every later systemHostsPath() elsewhere; for tests only, the program never calls it.
void setSystemHostsPath(const QString& path);

} // namespace velmora::platform
