// The rules for adding an entry to the hosts lines.
#pragma once

#include "HostsLines.h"
#include "LowerCase.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// The entry box's example text, which is never added as it stands.
inline constexpr std::u16string_view kExampleEntry = u"127.0.0.1 www.***.com";

// Turns every word typed at full width into the ASCII it stands for, and every word written as a
// web address ("https://user@host:8080/path", or "host/path" without a scheme) into the host it
// names; removes every "http://", then every "/" (exact case, left to right, no rescan), and
// turns each line break into a space so one entry can never become two lines of the file. Host
// names alone then get the example's address in front, so that they really are blocked.
std::u16string normalizeEntry(std::u16string_view text);

// The first line equal to text when case is ignored. It looks through the file's bytes as the
// search does (HostsSearch.cpp).
std::optional<std::size_t> findLineIgnoringCase(const HostsLines& lines, std::u16string_view text,
                                                const LowerCaseMap& lower);

} // namespace velmora::core
