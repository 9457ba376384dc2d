// The hosts document on the real file system, without a window: what a load finds, what a save
// writes back, and what it refuses to write over.
#include "HostsDocument.h"

#include "HostsFile.h"
#include "Utf8.h"

#include <gtest/gtest.h>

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

const AnsiCodePage kUtf8Ansi{decodeUtf8, encodeUtf8};

class HostsDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("velmora-document-" + std::to_string(random()));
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
    void write(const std::string& bytes) const {
        std::ofstream(dir_ / "hosts", std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read() const {
        std::ifstream in(dir_ / "hosts", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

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
        EXPECT_EQ(read(), c.before == "a" ? "a\n" : c.before);
    }
}

TEST_F(HostsDocumentTest, AMissingFileIsCreatedWithTheSystemsLineBreak) {
    for (const bool crLf : {false, true}) {
        SCOPED_TRACE(crLf);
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
        EXPECT_FALSE(loaded.formatError.empty());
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
}

} // namespace
