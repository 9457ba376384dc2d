// The lines a search found, one bit a line of the list, with the number found before each block
// of lines: a search that matches every line of a million holds about 127 KB, not a number a line,
// and the line of any result is found in a few steps.
#pragma once

#include "HostsLines.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core {

class FoundLines {
public:
    FoundLines() = default;
    // None found yet among lineCount lines.
    explicit FoundLines(std::size_t lineCount);

    std::size_t lineCount() const { return lineCount_; }
    // How many were found, once counted.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The line of result row (row < size()), results in ascending order of line.
    std::size_t operator[](std::size_t row) const;
    std::vector<std::size_t> toVector() const;

    // Filling: lines set in any order (threads apart by whole words, kWordLines lines each),
    // then counted once.
    static constexpr std::size_t kWordLines = 64;
    void set(std::size_t line) { bits_[line / 64] |= std::uint64_t{1} << (line % 64); }
    void count();

    // The list changed: one line added at its end, found or not; runs of lines removed
    // (ascending, apart, within lineCount()). Counted again either way.
    void appendLine(bool found);
    void removeRuns(const std::vector<LineRun>& runs);

private:
    // Results before each block of this many words: a result is looked up by a binary search
    // over the blocks, then a count of the bits in one block.
    static constexpr std::size_t kBlockWords = 64;

    std::vector<std::uint64_t> bits_;
    std::vector<std::size_t> before_; // results before each block
    std::size_t lineCount_ = 0;
    std::size_t count_ = 0;
};

} // namespace velmora::core
