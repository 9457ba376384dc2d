// The words between the window and the helper, each side alone, without a process.
#include "HelperProtocol.h"

#include "BytesReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmora;

namespace {

using namespace velmora::helper::protocol;
using files::FileOutcome;
using files::FileState;
using files::FileStatus;

// Digests the bytes as one piece, the value that requestEnd has to carry for a request with this
// content.
files::ContentDigest digestOf(std::string_view bytes) {
    files::DigestBuilder digest;
    digest.add(bytes);
    return digest.result();
}

TEST(HelperProtocol, AnAnswerReadsBackWholeAndNoPartOfItDoes) {
    FileOutcome sent;
    sent.status = FileStatus::Failed;
    sent.error = 28;
    sent.kind = files::FileKind::Fifo;
    sent.denied = true;
    sent.restored = true;
    sent.state = {true, 1, 2, {3, 4}};
    sent.failedPath = "/srv/test/etc/hosts";
    sent.link = "链接";
    sent.folder = "/srv/test/etc";
    sent.attribute = "security.selinux";
    sent.safetyCopy = "/srv/test/etc/hosts.velmora-old";
    sent.recordKept = "/var/lib/velmora/in-place-0";
    sent.recordSetAside = "/var/lib/velmora/in-place-1.damaged-0";
    sent.keptOld = "/var/lib/velmora/kept-old-0";
    sent.keptNew = "/var/lib/velmora/kept-new-0";
    std::string bytes;
    // Every status the window words, the ones a recover answers with among them.
    for (const FileStatus status :
         {FileStatus::Done, FileStatus::Changed, FileStatus::Failed, FileStatus::Declined,
          FileStatus::Interrupted, FileStatus::NotStarted}) {
        SCOPED_TRACE(static_cast<int>(status));
        sent.status = status;
        bytes = answer(sent);
        BytesReader whole(bytes);
        FileOutcome got;
        ASSERT_TRUE(readAnswer(whole, got));
        EXPECT_EQ(whole.at(), bytes.size());
        EXPECT_EQ(got.status, sent.status);
        EXPECT_EQ(got.error, sent.error);
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.denied, sent.denied);
        EXPECT_EQ(got.restored, sent.restored);
        EXPECT_EQ(got.state, sent.state);
        EXPECT_EQ(got.failedPath, sent.failedPath);
        EXPECT_EQ(got.link, sent.link);
        EXPECT_EQ(got.folder, sent.folder);
        EXPECT_EQ(got.attribute, sent.attribute);
        EXPECT_EQ(got.safetyCopy, sent.safetyCopy);
        EXPECT_EQ(got.recordKept, sent.recordKept);
        EXPECT_EQ(got.recordSetAside, sent.recordSetAside);
        EXPECT_EQ(got.keptOld, sent.keptOld);
        EXPECT_EQ(got.keptNew, sent.keptNew);
    }

    FileOutcome got;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::string part = bytes.substr(0, cut);
        FileOutcome partial;
        EXPECT_FALSE(readAnswer(BytesReader(part), partial)) << "cut at " << cut;
    }
    for (const int status : {static_cast<int>(FileStatus::NotStarted) + 1, 99}) {
        std::string unknownStatus = bytes;
        unknownStatus[8] = static_cast<char>(status);
        EXPECT_FALSE(readAnswer(BytesReader(unknownStatus), got)) << status;
    }
}

TEST(HelperProtocol, ARequestGivesItsContentOnlyWhenWholeAndMatchingItsDigest) {
    const FileState expected{true, 7, 8, {9, 10}};
    const std::string content = "0.0.0.0 a\r\n0.0.0.0 b\r\n";
    // Each line of the content is 11 bytes with its line end, so the 22 bytes travel as two frames
    // of 11, and the digest at the end covers both together.
    const std::string request = requestHeader(expected) + frameHeader(11) + content.substr(0, 11) +
                                frameHeader(11) + content.substr(11) +
                                requestEnd(digestOf(content));
    // Two saves in a row, each after a recover, then the window closes its end.
    const std::string twice = recoverRequest() + request + recoverRequest() + request;
    // One reader goes through all four messages, so reading one must stop exactly where the next
    // begins.
    RequestReader reader(BytesReader(twice), 1 << 20);
    for (int round = 0; round < 2; ++round) {
        FileState got;
        ASSERT_EQ(reader.begin(got), RequestStart::Recover);
        ASSERT_EQ(reader.begin(got), RequestStart::Request);
        EXPECT_EQ(got, expected);
        std::string all;
        // The loop ends when next returns false. Only the joined content counts, not where the
        // pieces were split.
        for (std::string chunk; reader.next(chunk);)
            all += chunk;
        EXPECT_EQ(all, content);
    }
    FileState none;
    // Input that ends between two messages is an ordinary close. Input that ends inside one, as
    // below, is malformed.
    EXPECT_EQ(reader.begin(none), RequestStart::Closed);
    // A recover cut short is no request either.
    const std::string recoverCut = recoverRequest().substr(0, 5);
    EXPECT_EQ(RequestReader(BytesReader(recoverCut), 1 << 20).begin(none), RequestStart::Malformed);

    // Cut anywhere, or changed anywhere in its content or digest, it never ends as a request.
    const auto ends = [&](const std::string& bytes) {
        RequestReader r(BytesReader(bytes), 1 << 20);
        FileState state;
        // With nothing to read, or a header cut short, begin already gives another answer than
        // Request, and that counts as not ending too.
        if (r.begin(state) != RequestStart::Request)
            return false;
        try {
            // Runs through the remaining frames to the digest. A cut or a mismatch shows up here
            // as Malformed, after begin has accepted the header.
            r.skipRest();
            return true;
        } catch (const Malformed&) {
            return false;
        }
    };
    for (std::size_t cut = 0; cut < request.size(); ++cut)
        EXPECT_FALSE(ends(request.substr(0, cut))) << "cut at " << cut;
    // The first content byte comes after the header and the four bytes of the first frame's
    // length. Counted from there, 0 to 10 is content, 11 to 14 the second length, 15 to 25
    // content, and from 26 on what requestEnd wrote.
    const std::size_t contentAt = requestHeader(expected).size() + 4;
    for (std::size_t flip = contentAt; flip < request.size(); ++flip) {
        if (flip >= contentAt + 11 && flip < contentAt + 15)
            continue; // the second frame's length: covered by the cuts
        std::string changed = request;
        // Flips the lowest bit only, the smallest change a byte can have.
        changed[flip] = static_cast<char>(changed[flip] ^ 0x01);
        EXPECT_FALSE(ends(changed)) << "changed at " << flip;
    }
}

} // namespace
