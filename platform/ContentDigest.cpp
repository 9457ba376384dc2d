/*
 * Hashes content as it arrives, in blocks of 32 bytes spread over four lanes, so that the way it
 * is cut into pieces does not change the digest. A partial block waits in pending_ until add or
 * result completes it.
 */
#include "ContentDigest.h"

#include <algorithm>
#include <cstring>

namespace platform {

void DigestBuilder::mixBlock(const char* block) {
    for (int lane = 0; lane < 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, block + 8 * lane, 8);
        std::uint64_t h = (lanes_[lane] ^ word) * 0xFF51AFD7ED558CCDULL;
        lanes_[lane] = h ^ (h >> 29);
    }
}

void DigestBuilder::add(std::string_view bytes) {
    std::size_t used = size_ % kBlock;
    size_ += bytes.size();
    if (used != 0) {
        // With 10 bytes waiting and 40 added, 22 fill the block and the other 18 wait in turn.
        const std::size_t take = std::min(bytes.size(), kBlock - used);
        std::memcpy(pending_ + used, bytes.data(), take);
        bytes.remove_prefix(take);
        if (used + take < kBlock)
            return;
        mixBlock(pending_);
    }
    for (; bytes.size() >= kBlock; bytes.remove_prefix(kBlock))
        mixBlock(bytes.data());
    std::memcpy(pending_, bytes.data(), bytes.size());
}

ContentDigest DigestBuilder::result() const {
    // Finishing a copy lets add go on afterwards.
    DigestBuilder last = *this;
    const std::size_t used = size_ % kBlock;
    std::memset(last.pending_ + used, 0, kBlock - used);
    last.mixBlock(last.pending_);
    // Starting from the size tells real trailing zeros from the padding above.
    std::uint64_t hash = size_;
    for (std::uint64_t lane : last.lanes_)
        hash = (hash ^ lane) * 0x9E3779B97F4A7C15ULL;
    return {size_, hash ^ (hash >> 31)};
}

} // namespace platform
