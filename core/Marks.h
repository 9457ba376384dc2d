// Places found by a vector pass are marked with 0 or 1, a byte each; these turn the marks back
// into places without a loop that stops at every byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::core {

// The 0/1 marks of 64 units as the bits of one word, unit k at bit k: one multiplication
// gathers eight marks.
inline std::uint64_t packMarks(const std::uint8_t* marks) {
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < 8; ++j) {
        std::uint64_t eight = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&eight, marks + 8 * j, sizeof eight);
            eight = (eight * 0x0102040810204080u) >> 56;
        } else {
            for (std::size_t k = 0; k < 8; ++k)
                eight |= std::uint64_t{marks[8 * j + k]} << k;
        }
        bits |= eight << (8 * j);
    }
    return bits;
}

} // namespace velmora::core
