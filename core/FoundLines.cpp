#include "FoundLines.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace velmora::core {

FoundLines::FoundLines(std::size_t lineCount)
    : bits_((lineCount + 63) / 64), lineCount_(lineCount) {}

void FoundLines::count() {
    before_.assign((bits_.size() + kBlockWords - 1) / kBlockWords, 0);
    std::size_t total = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
        if (w % kBlockWords == 0)
            before_[w / kBlockWords] = total;
        total += static_cast<std::size_t>(std::popcount(bits_[w]));
    }
    count_ = total;
}

std::size_t FoundLines::operator[](std::size_t row) const {
    if (row >= count_)
        throw std::out_of_range("no such result");
    // The last block with fewer results before it than row + 1.
    const auto block = std::upper_bound(before_.begin(), before_.end(), row) - before_.begin() - 1;
    std::size_t left = row - before_[static_cast<std::size_t>(block)];
    for (std::size_t w = static_cast<std::size_t>(block) * kBlockWords;; ++w) {
        std::uint64_t word = bits_[w];
        const auto here = static_cast<std::size_t>(std::popcount(word));
        if (left >= here) {
            left -= here;
            continue;
        }
        for (; left != 0; --left)
            word &= word - 1; // the lowest set bit off
        return w * 64 + static_cast<std::size_t>(std::countr_zero(word));
    }
}

std::vector<std::size_t> FoundLines::toVector() const {
    std::vector<std::size_t> lines;
    lines.reserve(count_);
    for (std::size_t w = 0; w < bits_.size(); ++w)
        for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1)
            lines.push_back(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    return lines;
}

void FoundLines::appendLine(bool found) {
    if (lineCount_ % 64 == 0)
        bits_.push_back(0);
    if (found)
        set(lineCount_);
    ++lineCount_;
    count();
}

void FoundLines::removeRuns(const std::vector<LineRun>& runs) {
    if (runs.empty())
        return;
    // Kept lines move down over the removed ones: each found line's bit is written at its new
    // place, in a copy as long as the new list.
    FoundLines kept(lineCount_ - linesIn(runs));
    std::size_t gone = 0; // lines removed before the kept run at hand
    std::size_t from = 0;
    const auto keep = [&](std::size_t to) { // lines [from, to) stay, gone lower
        for (std::size_t w = from / 64; w < (to + 63) / 64; ++w) {
            std::uint64_t word = bits_[w];
            if (w == from / 64)
                word &= ~std::uint64_t{0} << (from % 64);
            if (w == to / 64)
                word &= (std::uint64_t{1} << (to % 64)) - 1;
            for (; word != 0; word &= word - 1)
                kept.set(w * 64 + static_cast<std::size_t>(std::countr_zero(word)) - gone);
        }
    };
    for (const LineRun& run : runs) {
        keep(run.first);
        gone += run.end - run.first;
        from = run.end;
    }
    keep(lineCount_);
    kept.count();
    *this = std::move(kept);
}

} // namespace velmora::core
