// File attributes as the hosts editor needs them.
#pragma once

#include <QString>

namespace platform {

// Leaves the file (a link's target) as a plain writable file: writable by its owner, and on
// Linux without the immutable and append-only flags; on Windows with the archive attribute
// alone. False when any of that failed.
bool setArchiveOnly(const QString& path);

} // namespace platform
