#include "HelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace platform::protocol {

namespace {

// Both ends are the same program's build on the same machine: native byte order.
constexpr char kRequestMagic[8] = {'V', 'L', 'M', 'S', 'A', 'V', 'E', '2'};
constexpr char kAnswerMagic[8] = {'V', 'L', 'M', 'A', 'N', 'S', 'W', '2'};

template <class T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
    put(out, static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kMaxText)));
    out.append(text, 0, kMaxText);
}

void putState(std::string& out, const FileState& state) {
    put(out, static_cast<std::uint8_t>(state.exists));
    put(out, state.device);
    put(out, state.inode);
    put(out, state.content.size);
    put(out, state.content.hash);
}

template <class T> bool get(const ReadExactly& read, T& value) {
    return read(&value, sizeof value);
}

bool getState(const ReadExactly& read, FileState& state) {
    std::uint8_t exists = 0;
    if (!get(read, exists) || exists > 1 || !get(read, state.device) || !get(read, state.inode) ||
        !get(read, state.content.size) || !get(read, state.content.hash))
        return false;
    state.exists = exists == 1;
    return true;
}

} // namespace

std::string requestHeader(const FileState& expected) {
    std::string out(kRequestMagic, sizeof kRequestMagic);
    putState(out, expected);
    return out;
}

std::string frameHeader(std::uint32_t length) {
    std::string out;
    put(out, length);
    return out;
}

std::string requestEnd(const ContentDigest& content) {
    std::string out = frameHeader(0);
    put(out, content.size);
    put(out, content.hash);
    return out;
}

std::string answer(const FileOutcome& outcome) {
    std::string out(kAnswerMagic, sizeof kAnswerMagic);
    put(out, static_cast<std::int32_t>(outcome.status));
    put(out, static_cast<std::int32_t>(outcome.error));
    put(out, static_cast<std::int32_t>(outcome.kind));
    put(out, static_cast<std::uint8_t>(outcome.denied));
    put(out, static_cast<std::uint8_t>(outcome.restored));
    putState(out, outcome.state);
    for (const std::string* text : {&outcome.failedPath, &outcome.link, &outcome.folder,
                                    &outcome.attribute, &outcome.safetyCopy})
        putText(out, *text);
    return out;
}

RequestReader::RequestReader(ReadExactly read, std::uint64_t maxContent)
    : read_(std::move(read)), maxContent_(maxContent) {}

RequestStart RequestReader::begin(FileState& expected) {
    char magic[sizeof kRequestMagic];
    // Nothing at all is a window that closed between requests; a part of a magic is not.
    char first = 0;
    if (!read_(&first, 1))
        return RequestStart::Closed;
    magic[0] = first;
    if (!read_(magic + 1, sizeof magic - 1) ||
        std::memcmp(magic, kRequestMagic, sizeof magic) != 0 || !getState(read_, expected))
        return RequestStart::Malformed;
    total_ = 0;
    digest_.reset();
    ended_ = false;
    return RequestStart::Request;
}

bool RequestReader::next(std::string& chunk) {
    if (ended_)
        return false;
    std::uint32_t length = 0;
    if (!get(read_, length))
        throw Malformed();
    if (length == 0) {
        ended_ = true;
        ContentDigest sent;
        if (!get(read_, sent.size) || !get(read_, sent.hash) || sent != digest_.result())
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

void RequestReader::skipRest() {
    for (std::string chunk; next(chunk);) {
    }
}

bool readAnswer(const ReadExactly& read, FileOutcome& out) {
    char magic[sizeof kAnswerMagic];
    std::int32_t status = 0, error = 0, kind = 0;
    std::uint8_t denied = 0, restored = 0;
    if (!read(magic, sizeof magic) || std::memcmp(magic, kAnswerMagic, sizeof magic) != 0 ||
        !get(read, status) || !get(read, error) || !get(read, kind) || !get(read, denied) ||
        !get(read, restored) || !getState(read, out.state) ||
        status < static_cast<std::int32_t>(FileStatus::Done) ||
        status > static_cast<std::int32_t>(FileStatus::Declined) ||
        kind < static_cast<std::int32_t>(FileKind::Regular) ||
        kind > static_cast<std::int32_t>(FileKind::Other) || denied > 1 || restored > 1)
        return false;
    for (std::string* text :
         {&out.failedPath, &out.link, &out.folder, &out.attribute, &out.safetyCopy}) {
        std::uint32_t length = 0;
        if (!get(read, length) || length > kMaxText)
            return false;
        text->resize(length);
        if (!read(text->data(), length))
            return false;
    }
    out.status = static_cast<FileStatus>(status);
    out.error = error;
    out.kind = static_cast<FileKind>(kind);
    out.denied = denied == 1;
    out.restored = restored == 1;
    return true;
}

} // namespace platform::protocol
