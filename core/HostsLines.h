// The lines of the hosts file, held once: one buffer of UTF-16 text and the offsets where each
// line starts, so a million lines cost two allocations rather than a million.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// How a file ends its lines when it is written.
enum class LineBreak { CrLf, Lf };

class HostsLines {
public:
    HostsLines() = default;

    std::size_t size() const { return starts_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::u16string_view line(std::size_t i) const {
        return std::u16string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }

    void clear();
    // Throws std::runtime_error("Unable to insert a line") when memory runs out; the list is
    // then unchanged.
    void append(std::u16string_view line);
    void reserve(std::size_t lines, std::size_t chars);
    // Removes the lines at the given indices (ascending, no duplicates, each below size()) in one
    // pass over the buffer.
    void removeSorted(const std::vector<std::size_t>& indices);

    // Every line's text, one after another with nothing between.
    std::u16string_view allText() const { return text_; }
    // Where line i begins in allText(); lineStart(size()) is its end.
    std::size_t lineStart(std::size_t i) const { return starts_[i]; }
    // The line that holds the character at pos of allText(), looking from line from on.
    std::size_t lineOfChar(std::size_t pos, std::size_t from = 0) const;

private:
    friend HostsLines splitLines(std::u16string text, std::optional<LineBreak>* found);
    std::u16string text_;
    std::vector<std::size_t> starts_{0};
};

bool operator==(const HostsLines& a, const HostsLines& b);

// Splits text into lines: CR, LF and CR LF each end a line (LF CR counts as two breaks), a last
// line without a break still counts, and a break at the very end adds no empty line. Reuses the
// text's own buffer. found, when given, learns the breaks the text used: Lf when every one is a
// lone LF, CrLf when any has a CR, nothing when there is none.
HostsLines splitLines(std::u16string text, std::optional<LineBreak>* found = nullptr);

} // namespace velmora::core
