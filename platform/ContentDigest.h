// A fingerprint of a file's content, to tell whether what is on disk is what was read or written.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct ContentDigest {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// Builds a ContentDigest from pieces of any size.
class DigestBuilder {
public:
    void add(std::string_view bytes);
    ContentDigest result() const;

private:
    static constexpr std::size_t kBlock = 32; // four independent lanes of eight bytes
    void mixBlock(const char* block);
    std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                               0x27D4EB2F165667C5ULL};
    std::uint64_t size_ = 0;
    char pending_[kBlock] = {}; // a block the last piece began
};

} // namespace platform
