#include "ShellOpen.h"

#include "UnelevatedOpen.h"

namespace velmora::platform {

// Elevation on Windows is the manifest's: the process's own user is the one who approved it.
unsigned currentUserId() {
    return 0;
}

std::optional<OpenPlan> planUrlOpen(const QString& url, unsigned effectiveUserId,
                                    const QProcessEnvironment& environment) {
    Q_UNUSED(effectiveUserId);
    return OpenPlan{QString(), {url}, 0, 0, environment.toStringList()};
}

// The shell's "open" verb on the address, as the signed-in user and never elevated: the
// default browser shows it.
bool runOpenPlan(const OpenPlan& plan) {
    return openUnelevated(plan.arguments.value(0).toStdWString());
}

} // namespace velmora::platform
