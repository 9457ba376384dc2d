// Whether this process holds the administrator's full rights (Windows).
#pragma once

namespace velmora::files {

// True when the process token is elevated: a refusal then is not for want of rights.
bool processIsElevated();

} // namespace velmora::files
