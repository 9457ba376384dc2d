// The hosts document, run as the user, after a save with the administrator's rights was cut
// short: what a load gives, what a save refuses, and what finishing that save through the
// helper comes to (Linux).
#include "HostsDocument.h"

#include "AdminRights.h"
#include "CutShortWithRights.h"
#include "ElevatedSaver.h"
#include "HostsFile.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::document;
namespace fs = std::filesystem;

namespace {

const core::AnsiCodePage kUtf8Ansi{core::decodeUtf8, core::encodeUtf8};

std::string numberedLines(const char* name, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "0.0.0.0 " + std::string(name) + "-" + std::to_string(i) + ".example\n";
    return text;
}

const std::string kOld = numberedLines("old", 60000); // more than a piece
const std::string kNew = numberedLines("new", 100000);

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostsDocumentCutShort : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("velmora-cut-short-" + std::to_string(random()));
        fs::create_directories(dir_ / "etc");
        for (const char* journals : {"journals", "admin-journals"}) {
            fs::create_directory(dir_ / journals);
            fs::permissions(dir_ / journals, fs::perms::owner_all, fs::perm_options::replace);
        }
        files::setJournalFolder((dir_ / "journals").string());
        files::setPrivilegedJournalFolder((dir_ / "admin-journals").string());
        // Never the system's helper, whatever a test asks.
        useHelper("exec \"$2\" \"$3\"");
    }
    void TearDown() override {
        rights_.reset();
        helper::setElevatedSaveCommand({});
        fs::remove_all(dir_);
    }

    std::string path() const { return (dir_ / "etc" / "hosts").string(); }
    std::string read() const { return readBytes(dir_ / "etc" / "hosts"); }
    // The old content, owned by another user and hard-linked (so saves copy over it in
    // place), and a save of the new one with the administrator's rights cut short over it.
    // False when the files cannot be given away here.
    bool cutShort() {
        rights_.reset();
        fs::remove(dir_ / "etc" / "other-name");
        std::ofstream(path(), std::ios::binary | std::ios::trunc) << kOld;
        fs::create_hard_link(path(), dir_ / "etc" / "other-name");
        if (chown((dir_ / "etc").c_str(), 1234, 1234) != 0 ||
            chown(path().c_str(), 1234, 1234) != 0)
            return false;
        EXPECT_TRUE(cutShortWithRights(path(), (dir_ / "admin-journals").string(), kNew));
        torn_ = read();
        EXPECT_TRUE(torn_ != kOld && torn_ != kNew) << "the copy was not cut short";
        return true;
    }
    // This thread goes on as the user would, without the administrator's rights.
    bool asTheUser() {
        rights_.emplace();
        return rights_->active();
    }
    // The test build of the helper with its journals where the administrator's are; every start
    // is logged, as every start asks for the password.
    void useHelper(const std::string& script) const {
        helper::setElevatedSaveCommand(
            {"/bin/sh", "-c",
             "echo asked >> \"$1\"; VELMORA_TEST_JOURNALS=\"$4\"; export VELMORA_TEST_JOURNALS; " +
                 script,
             "sh", (dir_ / "asked").string(), VELMORA_TEST_HELPER, path(),
             (dir_ / "admin-journals").string()});
    }
    std::string asked() const { return readBytes(dir_ / "asked"); }

    fs::path dir_;
    std::string torn_;
    std::optional<WithoutAdminRights> rights_;
};

// Half of the file may be the new content: nothing of it is shown, and nothing is written
// over it.
TEST_F(HostsDocumentCutShort, ALoadGivesNoLinesAndASaveWritesNothing) {
    if (!cutShort() || !asTheUser())
        GTEST_SKIP() << "needs the administrator's rights to give away and take away";
    HostsDocument document(kUtf8Ansi, false);
    const LoadOutcome loaded = document.load(path());
    EXPECT_EQ(loaded.status, LoadStatus::Interrupted);
    EXPECT_EQ(loaded.file.status, files::FileStatus::Interrupted);
    EXPECT_TRUE(document.lines().empty());
    EXPECT_FALSE(document.readWhole());
    document.append(u"0.0.0.0 ad.example");
    const SaveOutcome saved = document.save({});
    EXPECT_TRUE(saved.notReadWhole);
    EXPECT_EQ(document.lastLoad().status, LoadStatus::Interrupted);
    EXPECT_TRUE(read() == torn_);
}

// From here on the helper's finishing request is needed, besides the mark.
TEST_F(HostsDocumentCutShort, FinishedByTheHelperTheFileIsReadAgainAndSavedThroughTheSameHelper) {
    struct Case {
        const char* name;
        bool changedSince; // another program wrote the file after the cut
    };
    for (const Case c :
         {Case{"left as the cut left it", false}, Case{"changed by another program since", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "asked");
        if (!cutShort())
            GTEST_SKIP() << "needs the administrator's rights to give away and take away";
        std::string now = torn_;
        if (c.changedSince) {
            std::ofstream(path(), std::ios::binary | std::ios::app) << "0.0.0.0 theirs.example\n";
            now = read();
        }
        if (!asTheUser())
            GTEST_SKIP() << "cannot take the administrator's rights away here";
        HostsDocument document(kUtf8Ansi, false);
        ASSERT_EQ(document.load(path()).status, LoadStatus::Interrupted);

        const FinishOutcome finished = document.finishInterruptedSave({});
        ASSERT_EQ(finished.finished.status, files::FileStatus::Done)
            << files::errorText(finished.finished.error);
        ASSERT_TRUE(finished.reloaded);
        EXPECT_EQ(finished.reloaded->status, LoadStatus::Read);
        EXPECT_EQ(document.lastLoad().status, LoadStatus::Read);
        const std::string expected = c.changedSince ? now : kOld;
        EXPECT_TRUE(read() == expected);
        EXPECT_EQ(document.lines().size(),
                  static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')));
        EXPECT_EQ(finished.finished.restored, !c.changedSince);
        if (c.changedSince) {
            EXPECT_TRUE(readBytes(finished.finished.keptOld) == kOld);
            EXPECT_TRUE(readBytes(finished.finished.keptNew) == kNew);
        } else {
            EXPECT_TRUE(finished.finished.keptOld.empty());
            EXPECT_TRUE(finished.finished.keptNew.empty());
        }

        document.append(u"0.0.0.0 ad.example");
        const SaveOutcome saved = document.save({});
        EXPECT_TRUE(saved.done()) << files::errorText(saved.file.error);
        EXPECT_TRUE(read() == expected + "0.0.0.0 ad.example\n");
        EXPECT_EQ(asked(), "asked\n") << "one password for the finish and the save";
    }
}

TEST_F(HostsDocumentCutShort, NotFinishedTheFileStaysUnreadAndUnwritten) {
    struct Case {
        const char* name;
        std::function<void()> helper;
        files::FileStatus status;
        int error;
    };
    const Case cases[] = {
        {"the password dialog dismissed", [&] { useHelper("exit 126"); },
         files::FileStatus::Declined, 0},
        {"no helper where it should be",
         [&] { helper::setElevatedSaveCommand({(dir_ / "no-such-helper").string()}); },
         files::FileStatus::NotStarted, ENOENT},
    };
    if (!cutShort() || !asTheUser())
        GTEST_SKIP() << "needs the administrator's rights to give away and take away";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.helper();
        HostsDocument document(kUtf8Ansi, false);
        ASSERT_EQ(document.load(path()).status, LoadStatus::Interrupted);
        const FinishOutcome finished = document.finishInterruptedSave({});
        EXPECT_EQ(finished.finished.status, c.status);
        if (c.error != 0) {
            EXPECT_EQ(finished.finished.error, c.error);
        }
        EXPECT_FALSE(finished.reloaded);
        EXPECT_EQ(document.lastLoad().status, LoadStatus::Interrupted);
        EXPECT_TRUE(document.lines().empty());
        document.append(u"0.0.0.0 ad.example");
        EXPECT_TRUE(document.save({}).notReadWhole);
        EXPECT_TRUE(read() == torn_);
    }
}

} // namespace
