// Any bytes: decoding either refuses them (only a UTF-16 file with an odd byte count) or gives
// lines that are written back as the same bytes, with only the line breaks made uniform; the
// lines survive encoding and decoding again unchanged. Pieces of any size decode the same as
// the whole.
#include "HostsText.h"
#include "Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace velmora::core;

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

// What a narrow or UTF-8 file must become: every byte kept, each CR LF, CR or LF made lineBreak,
// and a break after the last line.
std::string withUniformBreaks(std::string_view bytes, std::string_view lineBreak) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += lineBreak;
        } else {
            out += bytes[i];
        }
    }
    const std::size_t mark = detectEncoding(bytes) == TextEncoding::Utf8 ? 3 : 0;
    if (out.size() > mark && !out.ends_with(lineBreak))
        out += lineBreak;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = tryDecode(bytes, bytes.size() + 1);
    const auto pieces = tryDecode(bytes, 1 + size % 7);
    check(whole.has_value() == pieces.has_value());
    if (!whole) {
        const auto encoding = detectEncoding(bytes);
        check((encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE) &&
              size % 2 == 1);
        return 0;
    }
    check(pieces->encoding == whole->encoding && pieces->lineBreak == whole->lineBreak &&
          pieces->lines == whole->lines);

    const LineBreak lineBreak = whole->lineBreak.value_or(LineBreak::CrLf);
    std::string encoded;
    try {
        encoded = encodeHostsText(whole->lines, whole->encoding, lineBreak, kAnsi);
    } catch (const HostsFormatError&) {
        std::abort(); // whatever was read can be written back
    }
    if (whole->encoding == TextEncoding::Ansi || whole->encoding == TextEncoding::Utf8)
        check(encoded == withUniformBreaks(bytes, lineBreak == LineBreak::CrLf ? "\r\n" : "\n"));
    const auto again = tryDecode(encoded, encoded.size() + 1);
    check(again && again->encoding == whole->encoding && again->lines == whole->lines);
    check(whole->lines.empty() || again->lineBreak == lineBreak);
    check(encodeHostsText(again->lines, again->encoding, lineBreak, kAnsi) == encoded);
    return 0;
}
