// The words the window and the privileged save helper exchange, as bytes, with no I/O of their
// own: each side is encoded and decoded here alone, so either can be tested and fuzzed apart.
//
// A request: magic, the expected state, the content in frames of at most kMaxFrame bytes each
// led by its length, an empty frame, then the content's size and digest. An answer: magic, then
// the outcome.
#pragma once

#include "HostsFile.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::protocol {

inline constexpr std::uint32_t kMaxFrame = std::uint32_t{16} << 20;
inline constexpr std::uint32_t kMaxText = 64 << 10;

std::string requestHeader(const FileState& expected);
std::string frameHeader(std::uint32_t length);
std::string requestEnd(const ContentDigest& content);
std::string answer(const FileOutcome& outcome);

// Fills exactly size bytes, or returns false: the other side is gone or stopped short.
using ReadExactly = std::function<bool(void* to, std::size_t size)>;

struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed request") {}
};

enum class RequestStart { Request, Closed, Malformed };

// The helper's side: one request at a time, its content read as the save asks for it.
class RequestReader {
public:
    RequestReader(ReadExactly read, std::uint64_t maxContent);

    // Reads a request's header. Closed: the window closed its end between requests.
    RequestStart begin(FileState& expected);
    // The next piece of content; false at the end, once the size and digest sent with the
    // request match what came. Throws Malformed on anything else.
    bool next(std::string& chunk);
    // Reads what the save did not ask for, up to the request's end.
    void skipRest();

private:
    ReadExactly read_;
    std::uint64_t maxContent_;
    std::uint64_t total_ = 0;
    DigestBuilder digest_;
    bool ended_ = true;
};

// The window's side: false when the answer is cut short or malformed.
bool readAnswer(const ReadExactly& read, FileOutcome& out);

} // namespace platform::protocol
