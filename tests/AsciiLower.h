// Lower-casing of A to Z alone, for tests of the layers that take the case table as given.
#pragma once

#include "LowerCase.h"

inline velmora::core::LowerCaseMap asciiLower() {
    velmora::core::LowerCaseMap lower;
    for (std::size_t c = 0; c < lower.size(); ++c)
        lower[c] = static_cast<char16_t>(c);
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        lower[c] = static_cast<char16_t>(c + 32);
    return lower;
}
