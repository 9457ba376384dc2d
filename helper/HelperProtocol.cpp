#include "HelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace velmora::helper::protocol {

namespace {

using detail::kAnswerMagic;
using detail::kRecoverMagic;
using detail::kRequestMagic;

template <class T> void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
    // Length and bytes are cut at the same limit: a text of 70000 bytes goes out as the length
    // 65536 and its first 65536 bytes. readAnswer refuses a greater length.
    put(out, static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), kMaxText)));
    out.append(text, 0, kMaxText);
}

void putState(std::string& out, const files::FileState& state) {
    put(out, static_cast<std::uint8_t>(state.exists));
    put(out, state.device);
    put(out, state.inode);
    put(out, state.content.size);
    put(out, state.content.hash);
}

} // namespace

std::string requestHeader(const files::FileState& expected) {
    std::string out(kRequestMagic, sizeof kRequestMagic);
    putState(out, expected);
    return out;
}

std::string frameHeader(std::uint32_t length) {
    std::string out;
    put(out, length);
    return out;
}

std::string requestEnd(const files::ContentDigest& content) {
    // A length of 0 is what ends the content, so no frame of content may be empty.
    std::string out = frameHeader(0);
    put(out, content.size);
    put(out, content.hash);
    return out;
}

std::string recoverRequest() {
    return std::string(kRecoverMagic, sizeof kRecoverMagic);
}

std::string answer(const files::FileOutcome& outcome) {
    std::string out(kAnswerMagic, sizeof kAnswerMagic);
    put(out, static_cast<std::int32_t>(outcome.status));
    put(out, static_cast<std::int32_t>(outcome.error));
    put(out, static_cast<std::int32_t>(outcome.kind));
    put(out, static_cast<std::uint8_t>(outcome.denied));
    put(out, static_cast<std::uint8_t>(outcome.restored));
    putState(out, outcome.state);
    for (const std::string* text : {&outcome.failedPath, &outcome.link, &outcome.folder,
                                    &outcome.attribute, &outcome.safetyCopy, &outcome.recordKept,
                                    &outcome.recordSetAside, &outcome.keptOld, &outcome.keptNew})
        putText(out, *text);
    return out;
}

// Guards readAnswer's casts to the enums; this holds only while Done and NotStarted, Regular and
// Other stay the outermost values.
bool answerFieldsValid(std::int32_t status, std::int32_t kind, std::uint8_t denied,
                       std::uint8_t restored) {
    return status >= static_cast<std::int32_t>(files::FileStatus::Done) &&
           status <= static_cast<std::int32_t>(files::FileStatus::NotStarted) &&
           kind >= static_cast<std::int32_t>(files::FileKind::Regular) &&
           kind <= static_cast<std::int32_t>(files::FileKind::Other) && denied <= 1 &&
           restored <= 1;
}

} // namespace velmora::helper::protocol
