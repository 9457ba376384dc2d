// The file layer's outcomes as each system's file code builds them: one copy for both.
#pragma once

#include "HostsFile.h"

#include <string>

namespace velmora::files {

inline FileOutcome outcome(FileStatus status) {
    FileOutcome out;
    out.status = status;
    return out;
}

// denied: the system refused for want of rights, as that system's error says it.
inline FileOutcome failedWith(int error, bool denied, const std::string& path) {
    FileOutcome out = outcome(FileStatus::Failed);
    out.error = error;
    out.denied = denied;
    out.failedPath = path;
    return out;
}

// What was seen to first travels with the read's or the save's own outcome.
inline FileOutcome withRecovery(FileOutcome out, const FileOutcome& recovered) {
    out.restored = recovered.restored;
    out.keptOld = recovered.keptOld;
    out.keptNew = recovered.keptNew;
    return out;
}

inline FileOutcome notRegularFile(FileKind kind) {
    FileOutcome out = outcome(FileStatus::NotRegular);
    out.kind = kind;
    return out;
}

} // namespace velmora::files
