// A code page of two bytes a character whose second byte may be an ASCII letter, as in GBK: a
// lead byte 0x81 to 0xFE and a next byte of 0x40 or more are U+4E00 + (lead - 0x81) * 256 + next.
// ASCII is itself, and a CR or LF byte is never part of a character.
#pragma once

#include "TextEncoding.h"
#include "Utf8.h"

#include <string>
#include <string_view>

namespace velmora::test {

inline void decodeDoubleBytes(std::string_view bytes, std::u16string& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < bytes.size() &&
            static_cast<unsigned char>(bytes[i + 1]) >= 0x40) {
            out += static_cast<char16_t>(0x4E00 + (lead - 0x81) * 256 +
                                         static_cast<unsigned char>(bytes[++i]));
        } else {
            out += lead < 0x80 ? static_cast<char16_t>(lead) : core::escapeByte(lead);
        }
    }
}

inline bool encodeDoubleBytes(std::u16string_view text, std::string& out) {
    for (const char16_t c : text) {
        if (c < 0x80 || core::isEscapedByte(c)) {
            out += static_cast<char>(c & 0xFF);
        } else if (c >= 0x4E40 && c < 0x4E00 + 0x7E * 256 && (c & 0xFF) >= 0x40) {
            out += static_cast<char>(0x81 + (c - 0x4E00) / 256);
            out += static_cast<char>((c - 0x4E00) % 256);
        } else {
            return false;
        }
    }
    return true;
}

inline const core::AnsiCodePage kDoubleBytes{decodeDoubleBytes, encodeDoubleBytes, true, true};

} // namespace velmora::test
