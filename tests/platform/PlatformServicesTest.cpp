#include "Application.h"
#include "AsciiHostNames.h"
#include "CaseMapping.h"
#include "EventHandlers.h"
#include "FaultedInMemory.h"
#include "HostsLocation.h"
#include "MessageBoxes.h"
#include "ShellOpen.h"
#include "StrToInt.h"
#include "StyleManager.h"
#include "WindowPlacement.h"

#include "BoxRecorder.h"
#include "TempHosts.h"
#include "WindowSignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <new>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

using namespace velmora;

namespace {

// The test is on character order, not on punctuation: '!' (0x21) and '-' (0x2D) sort below '.'
// (0x2E) and get nothing, while '/' (0x2F) and '?' (0x3F) sort above it, so "Why?" becomes
// "Why?.". Empty text stays empty.
TEST(ClosingPeriod, AppendedWhenTheLastCharacterSortsAboveAPeriod) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Disk full"), QStringLiteral("Disk full.")},
        {QStringLiteral("Done."), QStringLiteral("Done.")},
        {QStringLiteral("Why?"), QStringLiteral("Why?.")},
        {QStringLiteral("Wow!"), QStringLiteral("Wow!")},
        {QStringLiteral("a-"), QStringLiteral("a-")},
        {QStringLiteral("path/"), QStringLiteral("path/.")},
        {QStringLiteral("不能保存"), QStringLiteral("不能保存.")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ui::withClosingPeriod(in), out) << in.toStdString();
}

TEST(MessageBoxes, CaptionedWithTheTitleAndTheRightIcon) {
    BoxRecorder boxes;
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    ui::showMessage(QStringLiteral("你好"));
    ui::runUserHandler([] { throw std::runtime_error("Disk full"); });
    ui::runUserHandler([] { throw std::bad_alloc(); });
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("你好"));
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Velmora"));
    EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Disk full."));
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[2].text, QStringLiteral("内存不足."));
}

TEST(StyleManager, FindsAStyleIgnoringCaseAndReportsAMissingOne) {
    BoxRecorder boxes;
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    EXPECT_TRUE(ui::trySetStyle(QStringLiteral("oBsIdIaN"), true));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(boxes.take().empty());

    // The second argument decides whether a missing style raises a box; the result is false either
    // way. The text gets no closing period here, unlike an exception's.
    EXPECT_FALSE(ui::trySetStyle(QStringLiteral("Obsidian2"), true));
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Style 'Obsidian2' not found"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(ui::trySetStyle(QStringLiteral("Obsidian2"), false));
    EXPECT_TRUE(boxes.take().empty());
    // The style sheet applies to the whole application and would otherwise carry over into later
    // tests.
    qApp->setStyleSheet({});
}

TEST(StyleManager, AMissingStyleIsReportedUnderTheProgramsNameBeforeTheTitleIsSet) {
    BoxRecorder boxes;
    ui::setApplicationTitle({}); // the entry applies the style before it sets the title
    EXPECT_FALSE(ui::trySetStyle(QStringLiteral("Nowhere"), true));
    // Set again before the assertions, since a failing ASSERT_EQ leaves the test at once and later
    // tests would run with an empty title.
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(shown[0].buttons, QStringList{QStringLiteral("确定")});
}

// Each axis is decided on its own: half the spare room, rounded down, is added to the area's
// start, or nothing if the window is larger. For 910 x 480 and a 717 x 508 window, x is (910 -
// 717) / 2 = 96 and y stays 0.
TEST(WindowPlacement, CentredWhereItFitsElseAtTheAreasStart) {
    struct Case {
        QRect area;
        QSize size;
        QPoint at;
    };
    const Case cases[] = {
        {{0, 0, 1280, 800}, {717, 508}, {281, 146}},
        {{0, 0, 640, 400}, {717, 508}, {0, 0}},            // scale 2 on 1280 x 800
        {{0, 0, 853, 533}, {717, 508}, {68, 12}},          // scale 1.5: fits, barely
        {{0, 0, 910, 480}, {717, 508}, {96, 0}},           // wide enough, too low
        {{0, 30, 1280, 770}, {713, 504}, {283, 163}},      // a panel along the top
        {{-1280, 0, 1280, 1024}, {713, 504}, {-997, 260}}, // a screen left of the primary
        {{100, 50, 600, 400}, {713, 504}, {100, 50}},
        {{0, 0, 713, 504}, {713, 504}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::placementInside(c.area, c.size), c.at)
            << c.area.x() << "," << c.area.y() << " " << c.area.width() << "x" << c.area.height();
}

TEST(StrToInt, StrictDecimal) {
    EXPECT_EQ(ui::strToInt(QStringLiteral("0")), 0);
    EXPECT_EQ(ui::strToInt(QStringLiteral("42")), 42);
    EXPECT_EQ(ui::strToInt(QStringLiteral("-7")), -7);
    EXPECT_EQ(ui::strToInt(QStringLiteral("2147483647")), 2147483647);
    for (const char* bad : {"", "abc", " 1", "1 ", "1.0", "+", "2147483648", "0x10", "１"}) {
        try {
            ui::strToInt(QString::fromUtf8(bad));
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                QStringLiteral("'%1' is not a valid integer value").arg(QString::fromUtf8(bad)));
        }
    }
}

// Every page of a block comes zeroed. Its huge pages are faulted in as they are first written;
// a last huge page the block fills half of or less is kept in small pages, not held whole, and
// comes faulted in: writing it takes no fault. A block under a huge page comes faulted in whole.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true; // its shadow of a block takes faults and memory of its own
#else
constexpr bool kSanitized = false;
#endif

TEST(FileBytesMemory, EveryPageIsZeroedAndSmallPagesComeFaultedIn) {
    const auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    const auto residentBytes = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t total = 0, resident = 0;
        statm >> total >> resident;
        return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    };
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const core::ByteAllocator memory = platform::fileBytesMemory();
    for (const std::size_t size : {std::size_t{1}, 2 * kMiB - 1, 16 * kMiB - 1, 16 * kMiB,
                                   35 * kMiB + 3, std::size_t{34'147'497}, 70 * kMiB + 4097}) {
        const std::size_t residentBefore = residentBytes();
        char* const p = memory.allocate(size);
        ASSERT_NE(p, nullptr) << size;
        const std::size_t held = residentBytes() - residentBefore;
        const std::size_t lastHugePage = size % (2 * kMiB);
        const bool smallTail = size >= 2 * kMiB && lastHugePage != 0 && lastHugePage <= kMiB;
        if (!kSanitized && smallTail) {
            EXPECT_LT(held, lastHugePage + 256 * 1024) << size;
        }
        // Where it comes faulted in: all of a block under a huge page, or a last huge page kept
        // in small pages.
        const std::size_t tailFrom = size < 2 * kMiB ? 0 : smallTail ? size - lastHugePage : size;
        const long before = minorFaults();
        bool zeroed = tailFrom == size || p[size - 1] == 0;
        for (std::size_t at = tailFrom; at < size; at += 4096) {
            zeroed = zeroed && p[at] == 0;
            p[at] = 'x';
        }
        if (tailFrom < size)
            p[size - 1] = 'y';
        const long faults = minorFaults() - before;
        if (tailFrom == size)
            zeroed = zeroed && p[size - 1] == 0;
        for (std::size_t at = 0; at < tailFrom; at += 4096) {
            zeroed = zeroed && p[at] == 0;
            p[at] = 'x';
        }
        if (tailFrom == size)
            p[size - 1] = 'y';
        EXPECT_TRUE(zeroed) << size;
        if (!kSanitized) {
            EXPECT_EQ(faults, 0) << size;
        }
        EXPECT_EQ(p[0], size == 1 ? 'y' : 'x');
        EXPECT_EQ(p[size - 1], 'y');
        memory.release(p, size);
    }
}

TEST(LowerCase, UnicodeSimpleMappingKeepingTheLength) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("WWW.Example.COM"), QStringLiteral("www.example.com")},
        {QStringLiteral("ÄRGER"), QStringLiteral("ärger")},
        {QStringLiteral("ΑΒΓ"), QStringLiteral("αβγ")},
        {QStringLiteral("ПРИВЕТ"), QStringLiteral("привет")},
        {QStringLiteral("ＡＢＣ"), QStringLiteral("ａｂｃ")},
        {QStringLiteral("İ"), QStringLiteral("i")},
        {QStringLiteral("中文"), QStringLiteral("中文")},
        {QStringLiteral("ԱՐՄ"), QStringLiteral("արմ")},
        {QStringLiteral("µſ"), QStringLiteral("µſ")}, // lower case already, not folded
        {QString(QChar(0xD800)), QString(QChar(0xD800))},
    };
    const auto& table = platform::lowerCaseTable();
    for (const auto& [in, out] : cases) {
        QString lowered;
        for (const QChar c : in)
            lowered += QChar(table[c.unicode()]);
        EXPECT_EQ(lowered, out) << in.toStdString();
    }
}

// The program edits the system's file unless a test names another, and the system's again once
// the test's is cleared.
TEST(HostsLocation, TheSystemsFileUnlessATestNamesAnother) {
    const QString before = platform::systemHostsPath();
    const TempHosts hosts;
    platform::setSystemHostsPath(hosts.path());
    EXPECT_EQ(platform::systemHostsPath(), hosts.path());
    platform::setSystemHostsPath({});
    EXPECT_EQ(platform::systemHostsPath(), platform::defaultHostsPath());
    platform::setSystemHostsPath(before);
}

// A name in another script blocks what browsers look up only in its ASCII form: that form is
// written after it, up to a comment.
TEST(AsciiHostNames, ANameInAnotherScriptGetsItsAsciiFormBesideIt) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"127.0.0.1 百度.中国", u"127.0.0.1 百度.中国 xn--wxtr44c.xn--fiqs8s"},
        {u"0.0.0.0 例子.测试 a.example", u"0.0.0.0 例子.测试 xn--fsqu00a.xn--0zwm56d a.example"},
        {u"127.0.0.1 a.example", u"127.0.0.1 a.example"},
        {u"127.0.0.1 a.example # 百度.中国", u"127.0.0.1 a.example # 百度.中国"},
        {u"# 屏蔽 百度.中国", u"# 屏蔽 百度.中国"},
        {u"屏蔽广告", u"屏蔽广告"},
        {u"127.0.0.1\t百度.中国", u"127.0.0.1\t百度.中国 xn--wxtr44c.xn--fiqs8s"},
        {u"127.0.0.1 bücher.example", u"127.0.0.1 bücher.example xn--bcher-kva.example"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::withAsciiHostNames(in), out)
            << QString::fromStdU16String(in).toStdString();
}

// An opener that cannot be started is told, so the window shows the address rather than
// nothing; one that starts is taken as started.
TEST(ShellOpen, AnOpenerThatCannotStartIsToldNeverTakenAsOpened) {
    TempHosts folder;
    const QString plainFile = folder.dirPath() + QStringLiteral("/not-a-program");
    TempHosts::writeFile(plainFile, "#!/bin/sh\n"); // no execute bit
    const unsigned self = static_cast<unsigned>(geteuid());
    const unsigned group = static_cast<unsigned>(getegid());
    struct Case {
        const char* what;
        platform::OpenPlan plan;
        bool started;
    };
    std::vector<Case> cases = {
        {"a program that starts", {QStringLiteral("/bin/true"), {}, self, group, {}}, true},
        {"no such program", {QStringLiteral("/nonexistent/xdg-open"), {}, self, group, {}}, false},
        {"a file that is no program", {plainFile, {}, self, group, {}}, false},
    };
    if (self != 0) // only the administrator may become another user
        cases.push_back(
            {"a user that cannot be taken", {QStringLiteral("/bin/true"), {}, 0, 0, {}}, false});
    for (const Case& c : cases)
        EXPECT_EQ(platform::runOpenPlan(c.plan), c.started) << c.what;
}

// The address is one argument whatever it holds, in UTF-8 as a browser reads it, and the
// opener's environment is the plan's, not the window's: elevated, the window's is root's.
TEST(ShellOpen, TheOpenerGetsThePlansArgumentsAndEnvironmentAsTheyAre) {
    TempHosts folder;
    const QString seen = folder.dirPath() + QStringLiteral("/seen");
    const QString address = QStringLiteral("http://例子.测试/?ver=1 \"2\" '3'; $(id) `id` &x");
    qputenv("VELMORA_WINDOW_ONLY", "1");
    const bool started = platform::runOpenPlan(
        {QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"),
          QStringLiteral(
              "{ printf '[%s]' \"$@\"; echo; env; } > \"$0.part\"; mv \"$0.part\" \"$0\""),
          seen, address},
         static_cast<unsigned>(geteuid()),
         static_cast<unsigned>(getegid()),
         {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("VELMORA_PLANNED=值 1")}});
    qunsetenv("VELMORA_WINDOW_ONLY");
    ASSERT_TRUE(started);
    for (int i = 0; i < 100 && !QFile::exists(seen); ++i)
        QTest::qWait(50);
    const std::string text = TempHosts::readFile(seen);
    EXPECT_TRUE(text.starts_with("[" + address.toStdString() + "]\n")) << text;
    EXPECT_NE(text.find("\nVELMORA_PLANNED=值 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("VELMORA_WINDOW_ONLY"), std::string::npos) << text;
}

// The browser the opener hands the address to stays open long after: the window is not held up
// until it ends.
TEST(ShellOpen, TheWindowDoesNotWaitForTheOpenerToEnd) {
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(platform::runOpenPlan({QStringLiteral("/bin/sleep"),
                                       {QStringLiteral("3")},
                                       static_cast<unsigned>(geteuid()),
                                       static_cast<unsigned>(getegid()),
                                       {}}));
    EXPECT_LT(timer.elapsed(), 1500);
}

// The window ignores broken pipes and file-size signals and blocks the terminating ones for
// itself; the opener it starts, and the browser after it, get the default handling and nothing
// blocked.
TEST(ShellOpen, TheOpenerStartsWithTheDefaultSignalHandling) {
    // Must exist before the program is started: ignored signals and the blocked mask pass through
    // fork and exec unless they are reset.
    const AsTheWindowHandlesSignals window;
    TempHosts folder;
    const QString status = folder.dirPath() + QStringLiteral("/status");
    // The started program itself keeps its status: a shell would clear the mask on its own.
    platform::runOpenPlan({QStringLiteral("/bin/cp"),
                           {QStringLiteral("/proc/self/status"), status},
                           static_cast<unsigned>(geteuid()),
                           static_cast<unsigned>(getegid()),
                           {QStringLiteral("PATH=/usr/bin:/bin")}});
    // All bits set means "not read yet". If the file never appears within about five seconds (100
    // waits of 50 ms), both values stay so and both checks below fail.
    unsigned long long ignored = ~0ull, blocked = ~0ull;
    for (int i = 0; i < 100 && (ignored == ~0ull || blocked == ~0ull); ++i) {
        QTest::qWait(50);
        std::istringstream lines(TempHosts::readFile(status));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("SigIgn:"))
                ignored = std::stoull(line.substr(7), nullptr, 16);
            if (line.starts_with("SigBlk:"))
                blocked = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    // Signal n is bit n - 1 of the mask, so SIGPIPE, 13, is bit 12. Only these two must not be
    // ignored, whereas no signal at all may be blocked.
    EXPECT_EQ(ignored & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1))), 0u);
    EXPECT_EQ(blocked, 0u);
}

} // namespace
