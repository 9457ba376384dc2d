// The search results without a window: they stay the results a new search would give through
// every change of the lines, and a picked result is deleted only while it names the same line.
#include "SearchResults.h"
#include "AsciiLower.h"

#include "HostsSearch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace velmora::core;

using namespace velmora::document;

namespace {

// Checks results kept from one search against edits made to the lines afterwards. A test changes
// the HostsLines first and then tells SearchResults which kind of change it was, since the two are
// separate objects. The kept rows are compared with a fresh searchLines over the same lines, and a
// picked row is checked against the index typed later. kLower is shared, so both searches fold
// case alike.
const LowerCaseMap kLower = asciiLower();

HostsLines linesOf(std::initializer_list<const char16_t*> texts) {
    HostsLines lines;
    for (const char16_t* text : texts)
        lines.append(text);
    return lines;
}

TEST(SearchResults, FollowTheLinesAsANewSearchWould) {
    struct Step {
        const char* name;
        std::function<void(HostsLines&, SearchResults&)> change;
    };
    const Step steps[] = {
        {"a matching line added",
         [](HostsLines& l, SearchResults& r) {
             l.append(u"0.0.0.0 AD.example");
             r.lineAppended(l);
         }},
        {"another line added",
         [](HostsLines& l, SearchResults& r) {
             l.append(u"# 注释");
             r.lineAppended(l);
         }},
        {"a found line and a line before it removed",
         [](HostsLines& l, SearchResults& r) {
             const std::vector<std::size_t> removed{0, 2};
             l.removeSorted(removed);
             r.linesRemoved(l, removed);
         }},
        {"the last line removed",
         [](HostsLines& l, SearchResults& r) {
             // Taken before the removal, while size() still counts the line that goes.
             const std::vector<std::size_t> removed{l.size() - 1};
             l.removeSorted(removed);
             r.linesRemoved(l, removed);
         }},
        {"every line replaced",
         [](HostsLines& l, SearchResults& r) {
             l = linesOf({u"ad", u"x", u"bad"});
             r.linesReplaced(l);
         }},
    };
    HostsLines lines = linesOf({u"127.0.0.1 localhost", u"0.0.0.0 ad.example", u"# ads",
                                u"0.0.0.0 tracker", u"0.0.0.0 bad.example"});
    SearchResults results(kLower);
    results.search(lines, u"ad");
    EXPECT_EQ(results.found().toVector(), (std::vector<std::size_t>{1, 2, 4}));
    // The steps build on each other: each starts from the lines and results the previous one left,
    // so their order matters.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(lines, results);
        EXPECT_EQ(results.found().toVector(), searchLines(lines, u"ad", kLower).toVector());
    }
}

TEST(SearchResults, WithoutASearchThereAreNoResults) {
    HostsLines lines = linesOf({u"ad"});
    SearchResults results(kLower);
    // This text would match "ad", so the empty result below comes from the missing search, not
    // from a missing match.
    lines.append(u"ad again");
    results.lineAppended(lines);
    EXPECT_FALSE(results.searched());
    EXPECT_TRUE(results.found().empty());
}

TEST(SearchResults, APickedResultCountsOnlyWhileItNamesTheLineAsPicked) {
    using Pick = SearchResults::Pick;
    struct Case {
        const char* name;
        std::function<void(HostsLines&, SearchResults&)> after; // after the pick of row 1
        long long index;                                        // as typed
        Pick expected;
    };
    const Case cases[] = {
        {"nothing changed", {}, 2, Pick::Current},
        {"another index typed", {}, 0, Pick::Stale},
        {"an index past the end typed", {}, 99, Pick::OutOfRange},
        {"a negative index typed", {}, -1, Pick::OutOfRange},
        {"a line added",
         [](HostsLines& l, SearchResults& r) {
             l.append(u"x");
             r.lineAppended(l);
         },
         2, Pick::Stale},
        {"a line before it removed",
         [](HostsLines& l, SearchResults& r) {
             l.removeSorted({0});
             r.linesRemoved(l, std::vector<std::size_t>{0});
         },
         1, Pick::Stale},
        {"searched again", [](HostsLines& l, SearchResults& r) { r.search(l, u"ad"); }, 2,
         Pick::Stale},
        // Deleted through the list of lines: its index now names no line.
        {"the picked line itself removed",
         [](HostsLines& l, SearchResults& r) {
             l.removeSorted({2});
             r.linesRemoved(l, std::vector<LineRun>{{2, 3}});
         },
         2, Pick::Stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostsLines lines = linesOf({u"ad.one", u"x", u"ad.two"});
        SearchResults results(kLower);
        results.search(lines, u"ad");
        EXPECT_EQ(results.check(lines, 2), Pick::Stale); // nothing picked yet
        EXPECT_EQ(results.pick(lines, 1), 2u);
        if (c.after)
            c.after(lines, results);
        EXPECT_EQ(results.check(lines, c.index), c.expected);
    }
}

} // namespace
