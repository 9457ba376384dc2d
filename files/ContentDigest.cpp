/*
 * Feeds bytes piece by piece into an XXH3 state and counts them, so the same content gives the
 * same digest however it was split.
 */
#include "ContentDigest.h"

#include <xxhash.h>

#include <new>

namespace velmora::files {

void DigestBuilder::FreeState::operator()(XXH3_state_s* state) const {
    XXH3_freeState(state);
}

DigestBuilder::DigestBuilder() : state_(XXH3_createState()) {
    if (!state_)
        throw std::bad_alloc();
    // A newly created state must be reset before the first update.
    XXH3_64bits_reset(state_.get());
}

DigestBuilder::~DigestBuilder() = default;
DigestBuilder::DigestBuilder(DigestBuilder&&) noexcept = default;
DigestBuilder& DigestBuilder::operator=(DigestBuilder&&) noexcept = default;

void DigestBuilder::add(std::string_view bytes) {
    size_ += bytes.size();
    XXH3_64bits_update(state_.get(), bytes.data(), bytes.size());
}

void DigestBuilder::reset() {
    size_ = 0;
    XXH3_64bits_reset(state_.get());
}

ContentDigest DigestBuilder::result() const {
    // Taking the digest leaves the state as it was, so more bytes may follow.
    return {size_, XXH3_64bits_digest(state_.get())};
}

} // namespace velmora::files
