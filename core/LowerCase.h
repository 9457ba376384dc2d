// Case folding as the platform defines it, handed to the core as a table: one lower-case code
// unit for every UTF-16 code unit, so the length never changes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmora::core {

using LowerCaseMap = std::array<char16_t, 65536>;

inline void lowerInto(std::u16string_view text, const LowerCaseMap& lower, std::u16string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = lower[text[i]];
}

inline bool equalIgnoringCase(std::u16string_view a, std::u16string_view b,
                              const LowerCaseMap& lower) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && lower[a[i]] != lower[b[i]])
            return false;
    return true;
}

} // namespace velmora::core
