// What fresh memory costs here, as the load takes it: usage velmora_fresh_memory_bench
// huge|huge2|small MIB. "huge" faults MIB in, huge page by huge page, as the file's bytes are
// (2 MiB each where the system lends them), and prints the time, the slowest page and how many
// took over 1 ms; "huge2" does the same on two threads, each taking every other page; "small"
// faults it in small pages, all in one call; "mapped FILE" maps a file's cached pages instead,
// read-only and all in one call, and reads a byte of each page. Each with the minor page faults
// it took. Run it in fresh processes, one right after another and after a few seconds with
// nothing running: on a virtual machine whose host takes back the memory the guest frees, a huge
// page it took back costs many times one it did not, while a file's cached pages are in use and
// never given back.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int mapped(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
        std::perror(path);
        return 1;
    }
    const auto length = static_cast<std::size_t>(st.st_size);
    const long faultsBefore = minorFaults();
    const Clock::time_point start = Clock::now();
    void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    unsigned sum = 0;
    for (std::size_t at = 0; at < length; at += 4096)
        sum += static_cast<const volatile unsigned char*>(p)[at];
    const double total = msSince(start);
    std::printf("mapped\t%.1f MiB\t%.1f ms\t%ld faults\t(%u)\n",
                static_cast<double>(length) / (1 << 20), total, minorFaults() - faultsBefore, sum);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "mapped") == 0)
        return mapped(argv[2]);
    const int threads = argc == 3 && std::strcmp(argv[1], "huge") == 0    ? 1
                        : argc == 3 && std::strcmp(argv[1], "huge2") == 0 ? 2
                                                                          : 0;
    const bool huge = threads != 0;
    if (argc != 3 || (!huge && std::strcmp(argv[1], "small") != 0) || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr,
                     "usage: velmora_fresh_memory_bench huge|huge2|small MIB | mapped FILE\n");
        return 2;
    }
    const std::size_t length =
        (std::size_t{1} << 20) * static_cast<std::size_t>(std::atoi(argv[2]));
    const std::size_t pages = (length + kHugePage - 1) / kHugePage;
    // A huge page longer, so that the huge pages can start on a boundary.
    void* raw = mmap(nullptr, pages * kHugePage + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto* p = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + kHugePage - 1) &
                                      ~std::uintptr_t{kHugePage - 1});
    madvise(p, pages * kHugePage, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    const long faultsBefore = minorFaults();
    const Clock::time_point start = Clock::now();
    double slowest[2] = {};
    int slow[2] = {};
    const auto faultIn = [&](int thread) {
        for (std::size_t k = static_cast<std::size_t>(thread); k < pages;
             k += static_cast<std::size_t>(threads)) {
            const Clock::time_point pageStart = Clock::now();
            madvise(p + k * kHugePage, kHugePage, MADV_POPULATE_WRITE);
            const double ms = msSince(pageStart);
            slowest[thread] = ms > slowest[thread] ? ms : slowest[thread];
            slow[thread] += ms > 1.0;
        }
    };
    if (threads == 2) {
        std::thread second(faultIn, 1);
        faultIn(0);
        second.join();
    } else if (threads == 1) {
        faultIn(0);
    } else {
        madvise(p, pages * kHugePage, MADV_POPULATE_WRITE);
    }
    const double total = msSince(start);
    const long faults = minorFaults() - faultsBefore;
    if (huge)
        std::printf("%s\t%zu MiB\t%.1f ms\t%ld faults\tslowest page %.2f ms\t%d of %zu over 1 ms\n",
                    argv[1], pages * 2, total, faults, std::max(slowest[0], slowest[1]),
                    slow[0] + slow[1], pages);
    else
        std::printf("small\t%zu MiB\t%.1f ms\t%ld faults\n", pages * 2, total, faults);
    return 0;
}
