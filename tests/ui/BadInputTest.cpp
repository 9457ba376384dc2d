#include "SystemSupport.h"
#include "WindowFixture.h"

#include <functional>
#include <optional>
#include <random>

namespace {

using namespace std::string_literals;

// Large inputs are made only by the test that uses them, not by every test process at start.
struct BadInput {
    const char* name;
    std::function<std::string()> bytes;
    // What the file holds once saved again, before the added line; nothing when the file must be
    // refused and kept as it is.
    std::function<std::optional<std::string>()> savedAs;
};

std::function<std::string()> is(std::string bytes) {
    return [bytes] { return bytes; };
}

std::function<std::optional<std::string>()> savedAs(std::string bytes) {
    return [bytes] { return std::optional<std::string>(bytes); };
}

const std::function<std::optional<std::string>()> refused = [] {
    return std::optional<std::string>();
};

void PrintTo(const BadInput& input, std::ostream* out) {
    *out << input.name;
}

// The added line in the file's own encoding, with the break the saved file uses; a file without
// one takes the system's.
std::string probeLine(const std::string& file, const std::string& saved) {
    const bool crlf = saved.find('\r') != std::string::npos;
    const bool lf = saved.find('\n') != std::string::npos;
    const std::string line = "0.0.0.0 probe.example" + (crlf ? std::string("\r\n")
                                                        : lf ? "\n"
                                                             : newFileBreak());
    if (file.rfind("\xFF\xFE", 0) == 0 || file.rfind("\xFE\xFF", 0) == 0) {
        const bool little = file[0] == '\xFF';
        std::string wide;
        for (char c : line)
            wide += little ? std::string{c, '\0'} : std::string{'\0', c};
        return wide;
    }
    return line;
}

std::string junk() {
    std::mt19937 rng(99);
    std::string bytes(1 << 16, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    bytes[0] = '\0';         // no byte-order mark
    bytes[1 << 15] = '\xFF'; // never valid UTF-8
    return bytes;
}

// What a narrow-encoded file becomes when saved: every byte kept, each break made CR LF.
std::string withCrLf(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += bytes[i];
        }
    }
    if (!out.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

std::string millionLines() {
    std::string bytes;
    bytes.reserve(24'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        bytes += "0.0.0.0 h" + std::to_string(i) + ".example\r\n";
    return bytes;
}

class BadInputAtLoad : public WindowFixture, public ::testing::WithParamInterface<BadInput> {};

// Every file either loads and is saved back as it was (bytes that are not text included, line
// ends made uniform), or is refused and never written over.
TEST_P(BadInputAtLoad, LoadsAndSavesBackOrIsNeverWritten) {
    const BadInput& c = GetParam();
    const std::string bytes = c.bytes();
    const std::optional<std::string> saved = c.savedAs();
    hosts.write(bytes);
    open();
    EXPECT_TRUE(boxes.take().empty()) << "loading says nothing";
    type("hostsData", QStringLiteral("0.0.0.0 probe.example"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    if (saved) {
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(hosts.read() == *saved + probeLine(bytes, *saved)) << "saved differently";
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].text.contains(QStringLiteral("不予保存")));
        EXPECT_TRUE(hosts.read() == bytes) << "a file that was not read whole was written over";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputAtLoad,
    ::testing::Values(
        BadInput{"InvalidUtf8WithoutAMark", is("0.0.0.0 a\n0.0.0.0 \xC3\x28\n"),
                 savedAs("0.0.0.0 a\n0.0.0.0 \xC3\x28\n")},
        BadInput{"GbkAndLatin1Bytes", is("# \xB9\xE3\xB8\xE6\r\n0.0.0.0 caf\xE9.example\r\n"),
                 savedAs("# \xB9\xE3\xB8\xE6\r\n0.0.0.0 caf\xE9.example\r\n")},
        BadInput{"InvalidUtf8AfterAMarkCutOffAtTheEnd", is("\xEF\xBB\xBF\xFF\n\xE4\xB8"),
                 savedAs("\xEF\xBB\xBF\xFF\n\xE4\xB8\n")},
        BadInput{"Utf16WithAnOddByteCount",
                 is("\xFF\xFE"
                    "a\0b"s),
                 refused},
        BadInput{"Utf16LoneSurrogates", is("\xFF\xFE\x00\xD8\n\0\x00\xDC"s),
                 savedAs("\xFF\xFE\x00\xD8\n\0\x00\xDC\n\0"s)},
        BadInput{"AMarkWithNothingAfter", is("\xEF\xBB\xBF"), savedAs("\xEF\xBB\xBF")},
        BadInput{"NulBytesInsideLines", is("a\0b\r\n\0\r\nc\0"s),
                 savedAs("a\0b\r\n\0\r\nc\0\r\n"s)},
        BadInput{"CrOnly", is("a\rb\r"), savedAs("a\r\nb\r\n")},
        BadInput{"LfCr", is("a\n\rb"), savedAs("a\r\n\r\nb\r\n")},
        BadInput{"CrCrLfNeverDoubles", is("a\r\r\nb"), savedAs("a\r\n\r\nb\r\n")},
        BadInput{"ATenMegabyteLine", [] { return std::string(10'000'000, 'x') + "\n"; },
                 [] { return std::optional(std::string(10'000'000, 'x') + "\n"); }},
        BadInput{"BinaryJunk", junk, [] { return std::optional(withCrLf(junk())); }},
        BadInput{"AMillionLines", millionLines, [] { return std::optional(millionLines()); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
