// The words the window and the privileged save helper exchange, as bytes, with no I/O of their
// own: each side is encoded and decoded here alone, so either can be tested and fuzzed apart.
//
// A save request: magic, the expected state, the content in frames of at most kMaxFrame bytes
// each led by its length, an empty frame, then the content's size and digest. A recover request:
// its own magic alone (the path is the helper's; nothing in a request names a file). An answer:
// magic, then the outcome.
#pragma once

#include "HostsFile.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::helper::protocol {

inline constexpr std::uint32_t kMaxFrame = std::uint32_t{16} << 20;
inline constexpr std::uint32_t kMaxText = 64 << 10;

std::string requestHeader(const files::FileState& expected);
std::string frameHeader(std::uint32_t length);
std::string requestEnd(const files::ContentDigest& content);
std::string recoverRequest();
std::string answer(const files::FileOutcome& outcome);

// The readers below take a Read: any callable bool(void* to, std::size_t size) that fills
// exactly size bytes, or returns false when the other side is gone or stopped short. They take
// it as it is, so that a read into a field of known size stays one the compiler (and the C
// library's checks) can see.

struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed request") {}
};

// Request: a save, its content to follow. Recover: see to a save cut short; nothing follows.
enum class RequestStart { Request, Recover, Closed, Malformed };

namespace detail {

// Both ends are the same program's build on the same machine: native byte order.
inline constexpr char kRequestMagic[8] = {'V', 'L', 'M', 'S', 'A', 'V', 'E', '2'};
inline constexpr char kRecoverMagic[8] = {'V', 'L', 'M', 'R', 'E', 'C', 'V', '1'};
inline constexpr char kAnswerMagic[8] = {'V', 'L', 'M', 'A', 'N', 'S', 'W', '4'};

template <class Read, class T> bool get(Read& read, T& value) {
    return read(&value, sizeof value);
}

template <class Read> bool getState(Read& read, files::FileState& state) {
    std::uint8_t exists = 0;
    if (!get(read, exists) || exists > 1 || !get(read, state.device) || !get(read, state.inode) ||
        !get(read, state.content.size) || !get(read, state.content.hash))
        return false;
    state.exists = exists == 1;
    return true;
}

} // namespace detail

// The helper's side: one request at a time, its content read as the save asks for it.
template <class Read> class RequestReader {
public:
    RequestReader(Read read, std::uint64_t maxContent)
        : read_(std::move(read)), maxContent_(maxContent) {}

    // Reads a request's header. Closed: the window closed its end between requests.
    RequestStart begin(files::FileState& expected) {
        char magic[sizeof detail::kRequestMagic];
        // Nothing at all is a window that closed between requests; a part of a magic is not.
        if (!read_(magic, 1))
            return RequestStart::Closed;
        if (!read_(magic + 1, sizeof magic - 1))
            return RequestStart::Malformed;
        if (std::memcmp(magic, detail::kRecoverMagic, sizeof magic) == 0)
            return RequestStart::Recover;
        if (std::memcmp(magic, detail::kRequestMagic, sizeof magic) != 0 ||
            !detail::getState(read_, expected))
            return RequestStart::Malformed;
        total_ = 0;
        digest_.reset();
        ended_ = false;
        return RequestStart::Request;
    }

    // The next piece of content; false at the end, once the size and digest sent with the
    // request match what came. Throws Malformed on anything else.
    bool next(std::string& chunk) {
        if (ended_)
            return false;
        std::uint32_t length = 0;
        if (!detail::get(read_, length))
            throw Malformed();
        if (length == 0) {
            ended_ = true;
            files::ContentDigest sent;
            if (!detail::get(read_, sent.size) || !detail::get(read_, sent.hash) ||
                sent != digest_.result())
                throw Malformed();
            return false;
        }
        total_ += length;
        if (length > kMaxFrame || total_ > maxContent_)
            throw Malformed();
        chunk.resize(length);
        if (!read_(chunk.data(), length))
            throw Malformed();
        digest_.add(chunk);
        return true;
    }

    // Reads what the save did not ask for, up to the request's end.
    void skipRest() {
        for (std::string chunk; next(chunk);) {
        }
    }

private:
    Read read_;
    std::uint64_t maxContent_;
    std::uint64_t total_ = 0;
    files::DigestBuilder digest_;
    bool ended_ = true;
};

// Checks what an answer says before the window takes it: every field within its range.
bool answerFieldsValid(std::int32_t status, std::int32_t kind, std::uint8_t denied,
                       std::uint8_t restored);

// The window's side: false when the answer is cut short or malformed.
template <class Read> bool readAnswer(Read&& read, files::FileOutcome& out) {
    char magic[sizeof detail::kAnswerMagic];
    std::int32_t status = 0, error = 0, kind = 0;
    std::uint8_t denied = 0, restored = 0;
    if (!read(magic, sizeof magic) || std::memcmp(magic, detail::kAnswerMagic, sizeof magic) != 0 ||
        !detail::get(read, status) || !detail::get(read, error) || !detail::get(read, kind) ||
        !detail::get(read, denied) || !detail::get(read, restored) ||
        !detail::getState(read, out.state) || !answerFieldsValid(status, kind, denied, restored))
        return false;
    for (std::string* text :
         {&out.failedPath, &out.link, &out.folder, &out.attribute, &out.safetyCopy, &out.recordKept,
          &out.recordSetAside, &out.keptOld, &out.keptNew}) {
        std::uint32_t length = 0;
        if (!detail::get(read, length) || length > kMaxText)
            return false;
        text->resize(length);
        if (!read(text->data(), length))
            return false;
    }
    out.status = static_cast<files::FileStatus>(status);
    out.error = error;
    out.kind = static_cast<files::FileKind>(kind);
    out.denied = denied == 1;
    out.restored = restored == 1;
    return true;
}

} // namespace velmora::helper::protocol
