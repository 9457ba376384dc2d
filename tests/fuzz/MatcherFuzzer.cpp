// The matcher against the recursive rules it replaces, on texts and patterns small enough for
// the recursion, exponential in the stars, to finish at once.
#include "WildcardOracle.h"
#include "ZiFuChuanSouSuo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velmora::search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 40)
        return 0;
    // First byte: where the text ends and the pattern begins. Bytes map onto a small alphabet
    // so that matches are common.
    const std::size_t split = data[0] % size;
    static const char16_t alphabet[] = {u'a', u'b', u'*', u'?', u'\0', u'c', u'*', u'a'};
    std::u16string text, pattern;
    for (std::size_t i = 1; i < size; ++i)
        (i <= split ? text : pattern) += alphabet[data[i] % 8];
    if (std::count(pattern.begin(), pattern.end(), u'*') > 6)
        return 0;
    if (IsWildcardMatch(text, pattern) != oracle::isWildcardMatch(text, pattern))
        std::abort();
    return 0;
}
