/*
 * Keeps the found lines in step with the edited lines. Each change arrives after the lines have
 * changed; where the line counts show that the results covered the lines before, they are patched,
 * otherwise the keyword is searched again. Two counters record changes of lines and of results,
 * and pick and check compare them to tell whether a remembered index still holds.
 */
#include "SearchResults.h"

#include "HostsSearch.h"

namespace velmora::document {

void SearchResults::search(const core::HostsLines& lines, std::u16string keyword) {
    keyword_ = std::move(keyword);
    searchAgain(lines);
}

// The old results go before the new are found, so a million of them are never held twice.
void SearchResults::searchAgain(const core::HostsLines& lines) {
    show({});
    show(core::searchLines(lines, *keyword_, lower_));
}

void SearchResults::show(core::FoundLines found) {
    found_ = std::move(found);
    ++resultsGeneration_;
}

void SearchResults::linesReplaced(const core::HostsLines& lines) {
    ++linesGeneration_;
    if (keyword_)
        searchAgain(lines);
}

// With 5 lines searched and 6 now, 5 + 1 matches and only the last line is tested.
void SearchResults::lineAppended(const core::HostsLines& lines) {
    // Results that do not cover the lines before it (a search that failed) are made anew.
    if (!keyword_ || found_.lineCount() + 1 != lines.size())
        return linesReplaced(lines);
    core::HostsLines added;
    added.append(lines.line(lines.size() - 1));
    found_.appendLine(!core::searchLines(added, *keyword_, lower_).empty());
    ++linesGeneration_;
    ++resultsGeneration_;
}

void SearchResults::linesRemoved(const core::HostsLines& lines,
                                 const std::vector<std::size_t>& removed) {
    linesRemoved(lines, core::runsOf(removed));
}

void SearchResults::linesRemoved(const core::HostsLines& lines,
                                 const std::vector<core::LineRun>& removed) {
    // Lines are already gone here: 7 left plus 3 removed must equal the 10 the results covered.
    if (!keyword_ || found_.lineCount() != lines.size() + core::linesIn(removed))
        return linesReplaced(lines);
    found_.removeRuns(removed);
    ++linesGeneration_;
    ++resultsGeneration_;
}

std::size_t SearchResults::pick(const core::HostsLines& lines, std::size_t row) {
    const std::size_t line = found_[row];
    pickedAt_ = std::pair{linesGeneration_, resultsGeneration_};
    pickedLine_ = std::u16string(lines.line(line));
    return line;
}

SearchResults::Pick SearchResults::check(const core::HostsLines& lines, long long index) const {
    // A negative index is ruled out before the cast, which would turn it into a huge number.
    const bool inRange = index >= 0 && static_cast<unsigned long long>(index) < lines.size();
    // Staleness is tested first, so OutOfRange always means the pick itself still held; with
    // nothing picked the empty optional differs from every pair.
    if (pickedAt_ != std::pair{linesGeneration_, resultsGeneration_} ||
        (inRange && lines.line(static_cast<std::size_t>(index)) != pickedLine_))
        return Pick::Stale;
    return inRange ? Pick::Current : Pick::OutOfRange;
}

} // namespace velmora::document
