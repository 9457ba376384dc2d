// A fingerprint of a file's content, to tell whether what is on disk is what was read or written.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct XXH3_state_s;

namespace velmora::files {

struct ContentDigest {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// Builds a ContentDigest (XXH3, 64 bits) from pieces of any size.
class DigestBuilder {
public:
    DigestBuilder();
    ~DigestBuilder();
    DigestBuilder(DigestBuilder&&) noexcept;
    DigestBuilder& operator=(DigestBuilder&&) noexcept;

    void add(std::string_view bytes);
    void reset(); // back to no bytes at all
    ContentDigest result() const;

private:
    struct FreeState {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> state_;
    std::uint64_t size_ = 0;
};

} // namespace velmora::files
