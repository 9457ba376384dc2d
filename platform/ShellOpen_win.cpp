#include "ShellOpen.h"

#include <windows.h>

#include <shellapi.h>

namespace platform {

// Elevation on Windows is the manifest's: the browser starts as the user who approved it.
unsigned currentUserId() {
    return 0;
}

std::optional<OpenPlan> planUrlOpen(const QString& url, unsigned effectiveUserId,
                                    const QProcessEnvironment& environment) {
    Q_UNUSED(effectiveUserId);
    return OpenPlan{QString(), {url}, 0, 0, environment.toStringList()};
}

// The shell's "open" verb on the address: the default browser shows it. No result is checked.
void runOpenPlan(const OpenPlan& plan) {
    const QString url = plan.arguments.value(0);
    ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(url.utf16()), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

} // namespace platform
