// Any bytes: decoding either refuses them or gives lines that survive encoding and decoding
// again unchanged, and a file already in canonical form is written back byte for byte. Pieces
// of any size decode the same as the whole.
#include "HostsText.h"
#include "Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

const AnsiCodePage kAnsi{decodeUtf8, encodeUtf8};

std::optional<DecodedHosts> tryDecode(std::string_view bytes, std::size_t piece) {
    try {
        HostsDecoder decoder(kAnsi, bytes.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            decoder.feed(bytes.substr(at, piece));
        return decoder.finish();
    } catch (const HostsFormatError&) {
        return std::nullopt;
    }
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = tryDecode(bytes, bytes.size() + 1);
    const auto pieces = tryDecode(bytes, 1 + size % 7);
    check(whole.has_value() == pieces.has_value());
    if (!whole)
        return 0;
    check(pieces->encoding == whole->encoding && pieces->lines == whole->lines);

    std::string encoded;
    try {
        encoded = encodeHostsText(whole->lines, whole->encoding, kAnsi);
    } catch (const HostsFormatError&) {
        std::abort(); // whatever was read can be written back
    }
    const auto again = tryDecode(encoded, encoded.size() + 1);
    check(again && again->encoding == whole->encoding && again->lines == whole->lines);
    check(encodeHostsText(again->lines, again->encoding, kAnsi) == encoded);
    return 0;
}
