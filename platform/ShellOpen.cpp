/*
 * Plans the opening of an address, then hands the plan to the launcher if one is set, which counts
 * as opened, else to runOpenPlan.
 */
#include "ShellOpen.h"

namespace velmora::platform {

namespace {

OpenLauncher& launcher() {
    static OpenLauncher value;
    return value;
}

} // namespace

bool shellOpen(const QString& url) {
    const auto plan = planUrlOpen(url, currentUserId(), QProcessEnvironment::systemEnvironment());
    if (!plan)
        return false;
    if (launcher()) {
        launcher()(*plan);
        return true;
    }
    return runOpenPlan(*plan);
}

void setOpenLauncher(OpenLauncher value) {
    launcher() = std::move(value);
}

} // namespace velmora::platform
