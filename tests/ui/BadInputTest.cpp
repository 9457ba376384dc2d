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

// The break the file uses most (CR LF where as many as LF, LF where as many as CR), which an
// added line takes; a file without one takes the system's.
std::string addedBreak(const std::string& file) {
    const bool wide = file.rfind("\xFF\xFE", 0) == 0 || file.rfind("\xFE\xFF", 0) == 0;
    std::u16string units;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(file[i]); };
    if (wide) {
        for (std::size_t i = 2; i + 1 < file.size(); i += 2)
            units += static_cast<char16_t>(file[0] == '\xFF' ? byte(i) | byte(i + 1) << 8
                                                             : byte(i) << 8 | byte(i + 1));
    } else {
        for (std::size_t i = 0; i < file.size(); ++i)
            units += static_cast<char16_t>(byte(i));
    }
    std::size_t crLf = 0, lf = 0, cr = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
            ++crLf;
            ++i;
        } else if (units[i] == u'\r' || units[i] == u'\n') {
            ++(units[i] == u'\r' ? cr : lf);
        }
    }
    if (crLf + lf + cr == 0)
        return newFileBreak();
    return crLf >= lf && crLf >= cr ? "\r\n" : lf >= cr ? "\n" : "\r";
}

// The added line in the file's own encoding, with the break an added line takes.
std::string probeLine(const std::string& file) {
    const std::string line = "0.0.0.0 probe.example" + addedBreak(file);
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

// What a narrow-encoded file becomes when a line is added: every byte kept, and a last line
// without a break given the break an added line takes.
std::string withLastBreak(const std::string& bytes) {
    if (bytes.empty() || bytes.ends_with('\r') || bytes.ends_with('\n'))
        return bytes;
    return bytes + addedBreak(bytes);
}

std::string millionLines() {
    std::string bytes;
    bytes.reserve(24'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        bytes += "0.0.0.0 h" + std::to_string(i) + ".example\r\n";
    return bytes;
}

class BadInputAtLoad : public WindowFixture, public ::testing::WithParamInterface<BadInput> {};

// Every file either loads and is saved back as it was (bytes that are not text and every line's
// own break included), or is refused and never written over.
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
        EXPECT_TRUE(hosts.read() == *saved + probeLine(bytes)) << "saved differently";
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
        BadInput{"CrOnly", is("a\rb\r"), savedAs("a\rb\r")},
        BadInput{"LfCr", is("a\n\rb"), savedAs("a\n\rb\n")},
        BadInput{"CrCrLfNeverDoubles", is("a\r\r\nb"), savedAs("a\r\r\nb\r\n")},
        BadInput{"ATenMegabyteLine", [] { return std::string(10'000'000, 'x') + "\n"; },
                 [] { return std::optional(std::string(10'000'000, 'x') + "\n"); }},
        BadInput{"BinaryJunk", junk, [] { return std::optional(withLastBreak(junk())); }},
        BadInput{"AMillionLines", millionLines, [] { return std::optional(millionLines()); }}),
    [](const auto& info) { return std::string(info.param.name); });

using LongLines = WindowFixture;

// A row shows the start of a line of megabytes, and a mark that more follows: a row cut short
// without one reads as the whole line. A line just short enough shows whole, without the mark.
TEST_F(LongLines, ARowShowsTheStartOfALongLineAndThatMoreFollows) {
    const std::string whole(4096, 'w');
    hosts.write(std::string(10'000'000, 'x') + "\n" + whole + "\n");
    open();
    const QStringList shown = rows("ListBoxhosts");
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QString(4096, QLatin1Char('x')) + QStringLiteral("…"));
    EXPECT_EQ(shown[1], QString::fromStdString(whole));
    type("EditSearch", QStringLiteral("xxx"));
    click("ButtonSearch");
    EXPECT_EQ(rows("ListBoxSearch"), QStringList{shown[0]}) << "the result row alike";
}

} // namespace
