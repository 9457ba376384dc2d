// The search results on show: the indices of the lines that match the keyword, kept true to the
// lines through every change, and the result the user picked to delete. No Qt.
#pragma once

#include "FoundLines.h"
#include "HostsLines.h"
#include "LowerCase.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::document {

class SearchResults {
public:
    explicit SearchResults(const core::LowerCaseMap& lower) : lower_(lower) {}

    // The found lines, ascending.
    const core::FoundLines& found() const { return found_; }

    // Whether a search was made: until then there are no results to speak of.
    bool searched() const { return keyword_.has_value(); }

    // From now on the results are the lines that match keyword, whatever the lines become.
    void search(const core::HostsLines& lines, std::u16string keyword);

    // Every change of the lines comes here, so a result never names a moved line. An added
    // line is tested alone and removed lines take their results with them: the results a new
    // search would give, without searching every line again.
    void linesReplaced(const core::HostsLines& lines);
    void lineAppended(const core::HostsLines& lines);
    void linesRemoved(const core::HostsLines& lines, const std::vector<std::size_t>& removed);
    void linesRemoved(const core::HostsLines& lines, const std::vector<core::LineRun>& removed);

    // The user picked result row (below found().size()): remembers the line as it is now and
    // returns its index.
    std::size_t pick(const core::HostsLines& lines, std::size_t row);
    // The user took the picked result out of the selection again: nothing is picked.
    void forgetPick() { pickedAt_.reset(); }

    enum class Pick {
        Stale,      // nothing picked, or the lines or the results changed since
        OutOfRange, // picked, but the index names no line
        Current,    // the index names the line picked, as it was picked
    };
    // Whether index still names the line the user picked: once the lines or the results have
    // changed, a remembered index may name another line.
    Pick check(const core::HostsLines& lines, long long index) const;

private:
    void searchAgain(const core::HostsLines& lines);
    void show(core::FoundLines found);

    const core::LowerCaseMap& lower_;
    std::optional<std::u16string> keyword_;
    core::FoundLines found_;
    // Bumped whenever the lines or the results change, so a picked result can tell that it no
    // longer names the line the user clicked.
    unsigned long linesGeneration_ = 0;
    unsigned long resultsGeneration_ = 0;
    std::optional<std::pair<unsigned long, unsigned long>> pickedAt_;
    std::u16string pickedLine_;
};

} // namespace velmora::document
