// Micro benchmarks of the core over a real-looking hosts file (VELMORA_BENCH_HOSTS, made by
// make-hosts-files.py).
#include "CaseMapping.h"
#include "HostsEditing.h"
#include "HostsSearch.h"
#include "HostsText.h"
#include "Utf8.h"
#include "ZiFuChuanSouSuo.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

using namespace velmora;
using namespace velmora::core;
using namespace velmora::search;

namespace {

const AnsiCodePage kAnsi{decodeUtf8, encodeUtf8, true};

const std::string& fileBytes() {
    static const std::string bytes = [] {
        const char* path = std::getenv("VELMORA_BENCH_HOSTS");
        if (!path)
            throw std::runtime_error("set VELMORA_BENCH_HOSTS to a hosts file");
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

const DecodedHosts& fileDecoded() {
    static const DecodedHosts decoded = decodeHostsText(fileBytes(), kAnsi);
    return decoded;
}

const HostsLines& fileLines() {
    return fileDecoded().lines;
}

// The window's own case table: letters such as k and i have a third form (the Kelvin sign, the
// dotted capital I) that every search must look for too.
const LowerCaseMap& lowerTable() {
    return platform::lowerCaseTable();
}

// As a load does it: the file's bytes indexed into lines.
void IndexLines(benchmark::State& state) {
    const std::string_view bytes = fileBytes(); // read once, outside the timing
    for (auto _ : state) {
        state.PauseTiming();
        ByteBlock block = ByteBlock::copyOf(bytes);
        state.ResumeTiming();
        benchmark::DoNotOptimize(indexHostsBytes(std::move(block), kAnsi));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes().size()));
}
BENCHMARK(IndexLines)->Unit(benchmark::kMillisecond);

// As a save does it: the file in pieces, each written out and forgotten.
void WritePieces(benchmark::State& state) {
    fileLines();
    std::string_view piece;
    for (auto _ : state) {
        HostsWriter writer(fileLines(), fileDecoded().lineBreak.value_or(LineBreak::CrLf));
        while (writer.next(piece))
            benchmark::DoNotOptimize(piece.data());
    }
}
BENCHMARK(WritePieces)->Unit(benchmark::kMillisecond);

void MatchOneLine(benchmark::State& state, std::u16string pattern) {
    const WildcardPattern compiled(pattern);
    const std::u16string line = u"0.0.0.0 n3-512.banner.adserver.example.com";
    for (auto _ : state)
        benchmark::DoNotOptimize(compiled.matches(line));
}
BENCHMARK_CAPTURE(MatchOneLine, ordinary, std::u16string(u"*track*"));
BENCHMARK_CAPTURE(MatchOneLine, pathological, std::u16string(u"*a*a*a*a*a*a*a*a*a*b*"));

void SearchAllLines(benchmark::State& state, std::u16string keyword) {
    fileLines(); // loaded once, outside the timing
    for (auto _ : state)
        benchmark::DoNotOptimize(searchLines(fileLines(), keyword, lowerTable()));
}
BENCHMARK_CAPTURE(SearchAllLines, ordinary, std::u16string(u"track"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchAllLines, absent, std::u16string(u"qqxq"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchAllLines, pathological, std::u16string(u"*a*a*a*a*a*a*a*a*a*b"))
    ->Unit(benchmark::kMillisecond);
// As long as the search box takes, of a letter with three forms (k, K and the Kelvin sign).
BENCHMARK_CAPTURE(SearchAllLines, longest, std::u16string(32767, u'k'))
    ->Unit(benchmark::kMillisecond);

void DuplicateTest(benchmark::State& state) {
    fileLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            findLineIgnoringCase(fileLines(), u"0.0.0.0 not-in-the-list.example", lowerTable()));
}
BENCHMARK(DuplicateTest)->Unit(benchmark::kMillisecond);

void RemoveTenPercent(benchmark::State& state) {
    const std::size_t n = fileLines().size();
    std::vector<std::size_t> every10th;
    for (std::size_t i = 0; i < n; i += 10)
        every10th.push_back(i);
    for (auto _ : state) {
        state.PauseTiming();
        HostsLines copy = decodeHostsText(fileBytes(), kAnsi).lines;
        state.ResumeTiming();
        copy.removeSorted(every10th);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(RemoveTenPercent)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
