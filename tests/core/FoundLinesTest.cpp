#include "FoundLines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using velmora::core::FoundLines;
using velmora::core::LineRun;

namespace {

// Every result looked up by its row, against the lines that were set.
void expectRows(const FoundLines& found, const std::vector<std::size_t>& lines) {
    ASSERT_EQ(found.size(), lines.size());
    EXPECT_EQ(found.toVector(), lines);
    for (std::size_t row = 0; row < lines.size(); ++row)
        ASSERT_EQ(found[row], lines[row]) << "row " << row;
}

} // namespace

// Over lists long enough for many blocks of counts, found lines dense, sparse, at a block's
// first or last line, or none, followed through added and removed lines as a list of indices
// would follow them.
TEST(FoundLines, FollowTheLinesAsAListOfIndicesWould) {
    struct Case {
        const char* name;
        std::size_t lines;
        double share; // of the lines found
    };
    const Case cases[] = {
        {"every line", 10'000, 1.0}, {"half", 10'000, 0.5},  {"one in 900", 20'000, 1.0 / 900},
        {"none", 5'000, 0.0},        {"short list", 3, 0.7}, {"empty list", 0, 0.0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::bernoulli_distribution pick(c.share);
        FoundLines found(c.lines);
        std::vector<bool> model;
        for (std::size_t i = 0; i < c.lines; ++i) {
            model.push_back(pick(random));
            if (model.back())
                found.set(i);
        }
        // The edges of a block of counts (64 words of 64 lines).
        for (const std::size_t edge : {std::size_t{4095}, std::size_t{4096}})
            if (edge < c.lines) {
                found.set(edge);
                model[edge] = true;
            }
        found.count();
        const auto indices = [&] {
            std::vector<std::size_t> lines;
            for (std::size_t i = 0; i < model.size(); ++i)
                if (model[i])
                    lines.push_back(i);
            return lines;
        };
        expectRows(found, indices());

        for (int round = 0; round < 4; ++round) {
            found.appendLine(round % 2 == 0);
            model.push_back(round % 2 == 0);
            expectRows(found, indices());

            std::vector<LineRun> runs;
            for (std::size_t at = 0; at < model.size();) {
                const std::size_t first = at + random() % 3000;
                const std::size_t end = std::min(model.size(), first + 1 + random() % 200);
                if (first >= model.size())
                    break;
                runs.push_back({first, end});
                at = end + 1;
            }
            found.removeRuns(runs);
            for (auto run = runs.rbegin(); run != runs.rend(); ++run)
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(run->first),
                            model.begin() + static_cast<std::ptrdiff_t>(run->end));
            EXPECT_EQ(found.lineCount(), model.size());
            expectRows(found, indices());
        }
    }
}

TEST(FoundLines, ARowPastTheResultsIsRefused) {
    FoundLines found(10);
    found.set(3);
    found.count();
    EXPECT_EQ(found[0], 3u);
    EXPECT_THROW(found[1], std::out_of_range);
}
