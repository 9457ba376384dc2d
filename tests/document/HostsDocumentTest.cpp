// The hosts document on the real file system, without a window: what a load finds, what a save
// writes back, and what it refuses to write over.
#include "HostsDocument.h"

#include "HostsFile.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

using namespace velmora;
using namespace velmora::core;

using namespace velmora::document;
namespace fs = std::filesystem;

namespace {

// UTF-8 takes the place of the system's code page, so the bytes expected from files without a mark
// do not depend on the machine.
const AnsiCodePage kUtf8Ansi{decodeUtf8, encodeUtf8};

// Gives each test a folder of its own under a random name. SetUp makes no hosts file: until a test
// calls write(), path() names a file that is missing.
class HostsDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("velmora-document-" + std::to_string(random()));
        // Creates dir_ as well, as the parent of the journals folder.
        fs::create_directories(dir_ / "journals");
        // A folder only this user may enter, as saves in place require.
        fs::permissions(dir_ / "journals", fs::perms::owner_all, fs::perm_options::replace);
#ifndef _WIN32
        files::setJournalFolder((dir_ / "journals").string());
#endif
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }

    std::string path() const {
        return (dir_ / "hosts").string();
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the test goes on. Binary mode keeps Windows from turning "\n" into "\r\n".
    void write(const std::string& bytes) const {
        std::ofstream(dir_ / "hosts", std::ios::binary | std::ios::trunc) << bytes;
    }
    // A missing file reads as an empty string, the same as an empty one.
    std::string read() const {
        std::ifstream in(dir_ / "hosts", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// Each case goes there and back: load, add a line, save and compare, then delete that line, save
// and compare with the bytes at the start.
TEST_F(HostsDocumentTest, AnAddedLineGoesBackInTheFilesOwnEncodingAndLineBreak) {
    struct Case {
        const char* name;
        std::string before;
        std::string after; // with "0.0.0.0 ad.example" added
    };
    const Case cases[] = {
        {"plain LF", "127.0.0.1 localhost\n# 注释\n",
         "127.0.0.1 localhost\n# 注释\n0.0.0.0 ad.example\n"},
        {"UTF-8 mark, CR LF",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n0.0.0.0 ad.example\r\n"},
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "a\0\n\0",
                     6),
         std::string("\xFF\xFE"
                     "a\0\n\0",
                     6) +
             std::string("0\0.\0"
                         "0\0.\0"
                         "0\0.\0"
                         "0\0 \0"
                         "a\0d\0.\0"
                         "e\0x\0a\0m\0p\0l\0e\0\n\0",
                         38)},
        {"no break at all", "a", "a\n0.0.0.0 ad.example\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.before);
        HostsDocument document(kUtf8Ansi, false);
        ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
        document.append(u"0.0.0.0 ad.example");
        const SaveOutcome saved = document.save({});
        EXPECT_FALSE(saved.notReadWhole);
        EXPECT_EQ(saved.file.status, files::FileStatus::Done);
        EXPECT_EQ(read(), c.after);
        // The next save starts from the file as written, not as first read.
        document.removeSorted({document.lines().size() - 1});
        EXPECT_EQ(document.save({}).file.status, files::FileStatus::Done);
        // For the case "a" the break put in before the added line has to go again too: the file
        // ends as "a", not "a\n".
        EXPECT_EQ(read(), c.before);
    }
}

// A read begun ahead is what the load of its path takes, saved over as any load; a load of
// another path reads that path, and the read ahead is dropped.
TEST_F(HostsDocumentTest, AReadAheadIsTakenOnlyByTheLoadOfItsPath) {
    write("0.0.0.0 a.example\n");
    const std::string other = (dir_ / "other").string();
    std::ofstream(other, std::ios::binary) << "0.0.0.0 other.example\n";

    HostsDocument document(kUtf8Ansi, false);
    document.readAhead(path());
    ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
    ASSERT_EQ(document.lines().size(), 1u);
    EXPECT_EQ(document.lines().line(0), u"0.0.0.0 a.example");
    document.append(u"0.0.0.0 b.example");
    ASSERT_TRUE(document.save({}).done());
    EXPECT_EQ(read(), "0.0.0.0 a.example\n0.0.0.0 b.example\n");

    document.readAhead(path());
    ASSERT_EQ(document.load(other).status, LoadStatus::Read);
    ASSERT_EQ(document.lines().size(), 1u);
    EXPECT_EQ(document.lines().line(0), u"0.0.0.0 other.example");
    // Nothing of the dropped read is taken later either: the next load reads the file as it is.
    write("0.0.0.0 c.example\n");
    ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
    ASSERT_EQ(document.lines().size(), 1u);
    EXPECT_EQ(document.lines().line(0), u"0.0.0.0 c.example");
}

// With no file there is no break to follow, so the flag given to the constructor decides. A
// missing file still counts as read whole, as there is nothing in it to lose, and so the save may
// create it.
TEST_F(HostsDocumentTest, AMissingFileIsCreatedWithTheSystemsLineBreak) {
    for (const bool crLf : {false, true}) {
        SCOPED_TRACE(crLf);
        // The second round would otherwise find the file that the first one saved.
        fs::remove(dir_ / "hosts");
        HostsDocument document(kUtf8Ansi, crLf);
        const LoadOutcome loaded = document.load(path());
        EXPECT_EQ(loaded.status, LoadStatus::Missing);
        EXPECT_TRUE(document.readWhole());
        document.append(u"0.0.0.0 ad.example");
        EXPECT_EQ(document.save({}).file.status, files::FileStatus::Done);
        EXPECT_EQ(read(), crLf ? "0.0.0.0 ad.example\r\n" : "0.0.0.0 ad.example\n");
    }
}

// Writing over a file that was not read whole would destroy what was not read.
TEST_F(HostsDocumentTest, WhatWasNotReadWholeIsNeverWritten) {
    {
        SCOPED_TRACE("never loaded");
        write("keep\n");
        HostsDocument document(kUtf8Ansi, false);
        document.append(u"0.0.0.0 ad.example");
        const SaveOutcome saved = document.save({});
        EXPECT_TRUE(saved.notReadWhole);
        EXPECT_EQ(document.lastLoad().status, LoadStatus::NotRead);
        EXPECT_EQ(read(), "keep\n");
    }
    {
        SCOPED_TRACE("not text: UTF-16 with an odd byte count");
        const std::string odd("\xFF\xFE"
                              "a\0\n",
                              5);
        write(odd);
        HostsDocument document(kUtf8Ansi, false);
        const LoadOutcome loaded = document.load(path());
        EXPECT_EQ(loaded.status, LoadStatus::Undecodable);
        EXPECT_EQ(loaded.formatError, core::HostsFormatError::Kind::OddUtf16);
        EXPECT_TRUE(document.lines().empty());
        document.append(u"0.0.0.0 ad.example");
        EXPECT_TRUE(document.save({}).notReadWhole);
        EXPECT_EQ(read(), odd);
    }
    {
        SCOPED_TRACE("a folder where the file should be, after a good load");
        write("a\nb\n");
        HostsDocument document(kUtf8Ansi, false);
        ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
        fs::remove(dir_ / "hosts");
        fs::create_directory(dir_ / "hosts");
        const LoadOutcome loaded = document.load(path());
        EXPECT_EQ(loaded.status, LoadStatus::Failed);
        EXPECT_EQ(loaded.file.status, files::FileStatus::NotRegular);
        EXPECT_EQ(loaded.file.kind, files::FileKind::Directory);
        EXPECT_TRUE(document.lines().empty());
        EXPECT_TRUE(document.save({}).notReadWhole);
        EXPECT_TRUE(fs::is_directory(dir_ / "hosts"));
        EXPECT_TRUE(fs::is_empty(dir_ / "hosts"));
        fs::remove(dir_ / "hosts");
    }
}

// Memory that gives out after a number of blocks: a load asks for the file's bytes first, then
// for the index of its lines.
int blocksLeft = 0;
char* scarceAllocate(std::size_t bytes) {
    return blocksLeft-- > 0 ? heapBytes().allocate(bytes) : nullptr;
}
void scarceRelease(char* data, std::size_t bytes) {
    heapBytes().release(data, bytes);
}

TEST_F(HostsDocumentTest, AFileBiggerThanTheMemoryLeftIsNotReadAndNeverWritten) {
    const std::string content = "0.0.0.0 a\r\n0.0.0.0 b\r\n";
    for (const int blocks : {0, 1}) {
        SCOPED_TRACE(blocks == 0 ? "no memory for the bytes" : "no memory for the index");
        write(content);
        HostsDocument document(kUtf8Ansi, false, {scarceAllocate, scarceRelease});
        blocksLeft = blocks;
        const LoadOutcome loaded = document.load(path());
        EXPECT_EQ(loaded.status, LoadStatus::Failed);
        EXPECT_EQ(loaded.file.status, files::FileStatus::Failed);
#ifdef _WIN32
        EXPECT_EQ(loaded.file.error, 8); // ERROR_NOT_ENOUGH_MEMORY
#else
        EXPECT_EQ(loaded.file.error, ENOMEM);
#endif
        EXPECT_TRUE(document.lines().empty());
        document.append(u"0.0.0.0 ad.example");
        EXPECT_TRUE(document.save({}).notReadWhole);
        EXPECT_EQ(read(), content);
    }
}

TEST_F(HostsDocumentTest, AnotherProgramsChangeIsNeverOverwritten) {
    write("a\n");
    HostsDocument document(kUtf8Ansi, false);
    ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
    write("a\nother\n");
    document.append(u"mine");
    EXPECT_EQ(document.save({}).file.status, files::FileStatus::Changed);
    EXPECT_EQ(read(), "a\nother\n");
    // Read again, the other program's line is kept with ours.
    ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
    document.append(u"mine");
    EXPECT_EQ(document.save({}).file.status, files::FileStatus::Done);
    EXPECT_EQ(read(), "a\nother\nmine\n");
    // Removed since: not made again behind the other program's back, but once a load found it
    // missing, the next save makes it.
    fs::remove(dir_ / "hosts");
    document.append(u"more");
    EXPECT_EQ(document.save({}).file.status, files::FileStatus::Changed);
    EXPECT_FALSE(fs::exists(dir_ / "hosts"));
    ASSERT_EQ(document.load(path()).status, LoadStatus::Missing);
    document.append(u"0.0.0.0 b");
    EXPECT_EQ(document.save({}).file.status, files::FileStatus::Done);
    EXPECT_EQ(read(), "0.0.0.0 b\n");
}

} // namespace

namespace {

// What a save must write, worked out from the bytes alone: the file as loaded, each line its
// own text and break, with the lines deleted left out and the lines added after them.
class SaveModel {
public:
    // Splits the file into lines kept as raw bytes, never decoded, so bytes that are no text pass
    // through unchanged. The encoding comes from the mark alone; without one, each byte is a unit.
    SaveModel(const std::string& bytes, bool newFileCrLf) {
        wide_ = bytes.starts_with("\xFF\xFE") ? 1 : bytes.starts_with("\xFE\xFF") ? 2 : 0;
        mark_ = wide_ ? 2 : bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        out_ = bytes.substr(0, mark_);
        const std::size_t unit = wide_ ? 2 : 1;
        // Reads the unit that starts at a byte offset. In UTF-16 it takes two bytes, so the text
        // must have an even length, as utf16() gives it. The cast to unsigned char keeps bytes
        // from 0x80 up from turning negative before they are shifted and joined.
        const auto unitAt = [&](std::size_t at) {
            const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
            return wide_ == 0   ? char16_t(b(at))
                   : wide_ == 1 ? char16_t(b(at) | b(at + 1) << 8)
                                : char16_t(b(at) << 8 | b(at + 1));
        };
        std::size_t crLf = 0, lf = 0, cr = 0;
        std::size_t start = mark_;
        for (std::size_t at = mark_; at < bytes.size(); at += unit) {
            const char16_t c = unitAt(at);
            if (c != u'\r' && c != u'\n')
                continue;
            std::size_t end = at + unit;
            // A CR with an LF right after it is one break, not two: "a\rb\r\nc\nd\r" counts two
            // CR, one CR LF and one LF.
            if (c == u'\r' && end < bytes.size() && unitAt(end) == u'\n') {
                end += unit;
                ++crLf;
            } else {
                ++(c == u'\r' ? cr : lf);
            }
            lines_.push_back({bytes.substr(start, at - start), bytes.substr(at, end - at)});
            start = end;
            // One unit short of the next line, because the loop's own step adds it.
            at = end - unit;
        }
        // Only text after the last break makes a further line: "a\r\nb\nc" has three lines, "a\n"
        // has one and an empty file none.
        if (start < bytes.size())
            lines_.push_back({bytes.substr(start), ""});
        // Added lines get the break the file uses most; on a tie CR LF goes before LF, and LF
        // before CR. Two CR LF against three LF give LF, while one of each, as in "a\r\nb\nc",
        // gives CR LF. The flag counts only when the file has no break at all.
        const std::u16string lineBreak = crLf + lf + cr == 0 ? (newFileCrLf ? u"\r\n" : u"\n")
                                         : crLf >= lf && crLf >= cr ? u"\r\n"
                                         : lf >= cr                 ? u"\n"
                                                                    : u"\r";
        break_ = encode(lineBreak);
    }

    std::size_t size() const { return lines_.size(); }
    void add(const std::u16string& text) { lines_.push_back({encode(text), break_}); }
    void remove(const std::vector<std::size_t>& rows) {
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*row));
    }
    std::string saved() const {
        std::string out;
        bool afterLoneCr = false;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // Only the file's last line can lack a break; it gains one when a line follows.
            std::string lineBreak =
                lines_[i].lineBreak.empty() && i + 1 < lines_.size() ? break_ : lines_[i].lineBreak;
            // An empty line after a lone CR goes out with CR LF, or the two would be one break.
            if (afterLoneCr && lines_[i].text.empty() && lineBreak == encode(u"\n"))
                lineBreak = encode(u"\r\n");
            afterLoneCr = lineBreak == encode(u"\r");
            out += lines_[i].text + lineBreak;
        }
        // Without a mark, a start that would read as UTF-16's mark gets an empty line first.
        if (mark_ == 0 && (out.starts_with("\xFF\xFE") || out.starts_with("\xFE\xFF")))
            out.insert(0, break_);
        return out_ + out;
    }

private:
    // Both parts are bytes in the file's encoding, ready to be written as they are.
    struct Line {
        std::string text, lineBreak;
    };
    // Text of the Basic Multilingual Plane, in the file's encoding.
    std::string encode(const std::u16string& text) const {
        // Without a UTF-16 mark the text becomes UTF-8 of one to three bytes, matching kUtf8Ansi.
        // 屏 (U+5C4F) takes three: its top four bits give E5, the next six B1 and the last six 8F.
        std::string out;
        for (const char16_t c : text) {
            if (wide_ == 1)
                out += {char(c & 0xFF), char(c >> 8)};
            else if (wide_ == 2)
                out += {char(c >> 8), char(c & 0xFF)};
            else if (c < 0x80)
                out += char(c);
            else if (c < 0x800)
                out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
            else
                out +=
                    {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        }
        return out;
    }

    int wide_ = 0; // 1: UTF-16 LE, 2: UTF-16 BE
    // Length of the mark in bytes, which is also where the first line starts.
    std::size_t mark_ = 0;
    std::string out_;
    // Already encoded, so in UTF-16 a CR LF is four bytes here.
    std::string break_;
    std::vector<Line> lines_;
};

// Puts the mark first and then each unit byte by byte, so the result does not depend on the byte
// order of the machine running the test.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text)
        out += bigEndian ? std::string{char(c >> 8), char(c & 0xFF)}
                         : std::string{char(c & 0xFF), char(c >> 8)};
    return out;
}

// Whatever the file's encoding and breaks, after any adds and deletes (each saved, as the
// window does) the file is what it was with exactly those lines left out and added: no line the
// user did not touch changes, not even its break.
TEST_F(HostsDocumentTest, ASaveChangesOnlyTheLinesTheUserChanged) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"CR LF and LF mixed",
         "127.0.0.1 localhost\r\n0.0.0.0 a.example\n# 注释\r\n0.0.0.0 b.example\n0.0.0.0 c\n"},
        {"a lone CR", "a\rb\r\nc\nd\r"},
        {"a lone CR, then an empty line", "a\rb\n\nc\r\n"},
        {"UTF-16's mark after the first line", "0.0.0.0 x\n\xFF\xFE"
                                               "0.0.0.0 y\n"},
        {"no break at the end", "a\r\nb\nc"},
        {"UTF-8 mark", "\xEF\xBB\xBF# 中文\r\nx\ny\n"},
        {"UTF-16 LE", utf16(u"a\r\n中\nb\r\n# 注释", false)},
        {"UTF-16 BE", utf16(u"a\nb\r\nc\n\r", true)},
        {"GBK", "# \xD6\xD0\xCE\xC4\r\n0.0.0.0 \xB9\xE3.example\n0.0.0.0 x\r\n"},
        {"bytes that are no text", "\xE4\xB8\n\xC0\xAF\r\n\x80 \xFF\n"},
        {"NUL", "a\0b\r\nc\0\n\0"s},
        {"a line of a megabyte", std::string(1 << 20, 'x') + "\r\nb\n" + std::string(1 << 20, 'y')},
        {"empty", ""},
    };
    std::mt19937 rng(31);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (const auto& file : files)
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(file.name) + ", round " + std::to_string(round));
            write(file.bytes);
            HostsDocument document(kUtf8Ansi, false);
            ASSERT_EQ(document.load(path()).status, LoadStatus::Read);
            SaveModel model(file.bytes, false);
            ASSERT_EQ(document.lines().size(), model.size());
            ASSERT_EQ(document.save({}).file.status, files::FileStatus::Done);
            ASSERT_EQ(read(), file.bytes) << "a save that changed nothing";
            for (int step = 0; step < 12; ++step) {
                if (model.size() == 0 || pick(3) == 0) {
                    const std::u16string line =
                        pick(2) == 0
                            ? u"0.0.0.0 n" + std::u16string(1, char16_t(u'a' + step)) + u".example"
                            : u"# 屏蔽 " + std::u16string(1, char16_t(u'0' + step));
                    document.append(line);
                    model.add(line);
                } else {
                    std::vector<std::size_t> rows;
                    for (std::size_t k = 1 + pick(3); k > 0; --k)
                        rows.push_back(pick(model.size()));
                    std::sort(rows.begin(), rows.end());
                    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                    document.removeSorted(rows);
                    model.remove(rows);
                }
                ASSERT_EQ(document.save({}).file.status, files::FileStatus::Done);
                ASSERT_EQ(read(), model.saved()) << "after step " << step;
                ASSERT_EQ(document.lines().size(), model.size());
            }
        }
}

} // namespace
