#include "SystemSupport.h"
#include "WindowFixture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using AddDelete = WindowFixture;

TEST_F(AddDelete, TheTypicalRequestEndToEnd) {
    hosts.write("\xEF\xBB\xBF# blocked\r\n");
    TForm1& form = open();
    type("hostsData", QStringLiteral("127.0.0.1 http://www.***.com/"));
    click("ButtonSeQingWangZhiTianJia");

    EXPECT_TRUE(boxes.take().empty());
    // The byte-order mark and the old line stay as they were, and the new line takes the CR LF the
    // file already uses. The scheme and the closing slash are gone from the entry.
    EXPECT_EQ(hosts.read(), "\xEF\xBB\xBF# blocked\r\n127.0.0.1 www.***.com\r\n");
    EXPECT_EQ(rows("ListBoxhosts").last(), QStringLiteral("127.0.0.1 www.***.com"));
    EXPECT_EQ(form.statusText(), QStringLiteral("2条数据"));
    EXPECT_TRUE(edit("hostsData")->text().isEmpty());
}

// Typed the obvious way, an address is really blocked.
TEST_F(AddDelete, EntriesAreNormalizedBeforeTheyAreStored) {
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("www.example.com"), "127.0.0.1 www.example.com"},
        {QStringLiteral("https://www.example.org/"), "127.0.0.1 www.example.org"},
        {QStringLiteral("http://www.example.net/path"), "127.0.0.1 www.example.net"},
        {QStringLiteral("0.0.0.0 ads.example.com"), "0.0.0.0 ads.example.com"},
        {QStringLiteral("127.0.0.1 http://www.***.com/"), "127.0.0.1 www.***.com"},
        {QStringLiteral("0.0.0.0 http://a.example/b/"), "0.0.0.0 a.example"},
        {QStringLiteral("0.0.0.0 HTTPS://C.example"), "0.0.0.0 C.example"},
        // A name in Chinese, and the ASCII form browsers look it up by.
        {QStringLiteral("0.0.0.0 广告.example"),
         "0.0.0.0 \xE5\xB9\xBF\xE5\x91\x8A.example xn--4rr70v.example"},
        // Without a scheme too, and typed at full width as a Chinese input method writes it.
        {QStringLiteral("www.example.info/path?q=1"), "127.0.0.1 www.example.info"},
        {QStringLiteral("ｗｗｗ．ｅｘａｍｐｌｅ．ｅｄｕ"), "127.0.0.1 www.example.edu"},
    };
    std::string expected;
    hosts.write("");
    open();
    for (const auto& [typed, stored] : cases) {
        type("hostsData", typed);
        click("ButtonSeQingWangZhiTianJia");
        expected += stored + newFileBreak(); // a new file takes the system's break
    }
    EXPECT_EQ(hosts.read(), expected);
    EXPECT_TRUE(boxes.boxes.empty());

    // The duplicate test runs on the line as it will be stored.
    type("hostsData", QStringLiteral("HTTPS://WWW.EXAMPLE.COM:443/"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("该词汇已经存在."));
    EXPECT_EQ(hosts.read(), expected);
}

// A blocklist pasted into the entry box is taken whole, however long: none of it is cut off
// without a word.
TEST_F(AddDelete, APastedBlocklistIsTakenWhole) {
    hosts.write("127.0.0.1 localhost\n");
    open();
    QString pasted;
    for (int i = 1; i <= 2000; ++i)
        pasted += QStringLiteral("0.0.0.0 host%1.example\n").arg(i);
    edit("hostsData")->clear();
    edit("hostsData")->insert(pasted); // as a paste inserts it
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_TRUE(boxes.take().empty());
    const std::string file = hosts.read();
    EXPECT_NE(file.find("0.0.0.0 host1.example 0.0.0.0 host2.example"), std::string::npos);
    EXPECT_NE(file.find("0.0.0.0 host2000.example"), std::string::npos);
}

TEST_F(AddDelete, RefusedEntriesChangeNothing) {
    struct Case {
        QString typed;
        QString message;
        QString entryAfter;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("请填写要屏蔽的网址."), QString()},
        {QStringLiteral("127.0.0.1 www.***.com"), QStringLiteral("这个是举例,你也屏蔽呀."),
         QStringLiteral("127.0.0.1 www.***.com")},
        {QStringLiteral("127.0.0.1 WWW.AD.EXAMPLE"), QStringLiteral("该词汇已经存在."), QString()},
        {QStringLiteral("127.0.0.1 http://ärger.example/"), QStringLiteral("该词汇已经存在."),
         QString()},
        {QStringLiteral("/"), QStringLiteral("请填写要屏蔽的网址."), QString()},
        {QStringLiteral("http://"), QStringLiteral("请填写要屏蔽的网址."), QString()},
    };
    const std::string file =
        "127.0.0.1 www.ad.example\n127.0.0.1 ÄRGER.example xn--rger-koa.example\n";
    hosts.write(file);
    TForm1& form = open();
    for (const auto& c : cases) {
        type("hostsData", c.typed);
        click("ButtonSeQingWangZhiTianJia");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u) << c.typed.toStdString();
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
        EXPECT_EQ(edit("hostsData")->text(), c.entryAfter);
        EXPECT_EQ(hosts.read(), file) << "untouched, line ends and all";
        EXPECT_EQ(form.hostsList().size(), 2u);
        EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有2条数据"));
    }
}

// A character no save could write is said at once, and never added: every save after it would
// fail until the line was deleted.
TEST_F(AddDelete, AnEntryTheFilesEncodingCannotWriteIsNeverAdded) {
#ifdef _WIN32
    if (GetACP() == CP_UTF8)
        GTEST_SKIP() << "the system's code page writes every character";
    const QString entry = QStringLiteral("127.0.0.1 b\U0001F600.example"); // no GBK, no 1252
#else
    const QString entry = QStringLiteral("127.0.0.1 b") + QChar(0xD800) + // pasted: half a pair
                          QStringLiteral(".example");
#endif
    const std::string file = "127.0.0.1 a.example\n";
    hosts.write(file);
    TForm1& form = open();
    edit("hostsData")->setText(entry);
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("要屏蔽的网址含有无法按文件编码保存的字符."));
    EXPECT_EQ(edit("hostsData")->text(), entry); // kept, to be mended
    EXPECT_EQ(hosts.read(), file);
    EXPECT_EQ(form.hostsList().size(), 1u);

    type("hostsData", QStringLiteral("127.0.0.1 c.example"));
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), file + "127.0.0.1 c.example\n");
}

TEST_F(AddDelete, PastedLineBreaksNeverMakeASecondLine) {
    hosts.write("");
    open();
    edit("hostsData")->setText(QStringLiteral("0.0.0.0 a.example\r\n0.0.0.0 b.example"));
    click("ButtonSeQingWangZhiTianJia");
    // The pasted CR LF turns into one space, so both entries end up on a single line of the file.
    EXPECT_EQ(hosts.read(), "0.0.0.0 a.example 0.0.0.0 b.example" + newFileBreak());
}

TEST_F(AddDelete, DeletesTheSelectedLinesInOrder) {
    hosts.write("l0\nl1\nl2\nl3\nl4\nl5\n");
    TForm1& form = open();
    clickRow("ListBoxhosts", 1);
    clickRow("ListBoxhosts", 3, Qt::ControlModifier);
    // Shift with Ctrl adds the range from row 3 to row 4 and keeps row 1. The row numbers are
    // those before any removal: if they were applied one by one from the top, row 3 would already
    // mean l4 once l1 was gone.
    clickRow("ListBoxhosts", 4, Qt::ShiftModifier | Qt::ControlModifier);
    click("ButtonSeQingWangZhiShanChu");

    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(rows("ListBoxhosts"),
              (QStringList{QStringLiteral("l0"), QStringLiteral("l2"), QStringLiteral("l5")}));
    EXPECT_EQ(hosts.read(), "l0\nl2\nl5\n");
    EXPECT_EQ(form.statusText(), QStringLiteral("3条数据"));
}

TEST_F(AddDelete, ShiftSelectsARange) {
    hosts.write("l0\nl1\nl2\nl3\n");
    open();
    clickRow("ListBoxhosts", 1);
    clickRow("ListBoxhosts", 3, Qt::ShiftModifier);
    click("ButtonSeQingWangZhiShanChu");
    EXPECT_EQ(hosts.read(), "l0\n");
}

TEST_F(AddDelete, DeleteWithNothingSelectedStillSavesAndCounts) {
    hosts.write("a\nb");
    TForm1& form = open();
    click("ButtonSeQingWangZhiShanChu");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "a\nb"); // saved as it was: no line changed, not even the last
    // The wording differs from the one after loading, which shows that the delete ran to its end
    // although no row was chosen.
    EXPECT_EQ(form.statusText(), QStringLiteral("2条数据"));
}

TEST_F(AddDelete, DeleteOnAnEmptyListTouchesNothing) {
    // The pass without a file has to come first, since the second pass creates one. A missing file
    // leaves the status empty, while an empty file is counted as 0 lines.
    for (const bool fileExists : {false, true}) {
        if (fileExists)
            hosts.write("");
        TForm1& form = open();
        click("ButtonSeQingWangZhiShanChu");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QStringLiteral("没有记录可以删除."));
        // The refused delete must not create a file where there was none.
        EXPECT_EQ(hosts.exists(), fileExists);
        EXPECT_EQ(form.statusText(),
                  fileExists ? QStringLiteral("Hosts文件大约有0条数据") : QString());
    }
}

TEST_F(AddDelete, AFailedSaveAfterDeleteKeepsTheFileAndTheOldCount) {
    const std::string file(200, 'x');
    hosts.write(file + "\nshort\n");
    TForm1& form = open();
    clickRow("ListBoxhosts", 1);
    {
        // The save fails only inside this block, so the file can be read normally for the checks
        // below.
        const SaveFailure failure(hosts.path());
        click("ButtonSeQingWangZhiShanChu");
    }

    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(hosts.read(), file + "\nshort\n");
    // The row has already left the list when the save fails, so the list holds one line while the
    // file and the status text still stand at two.
    EXPECT_EQ(form.hostsList().size(), 1u);
    EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有2条数据"));
}

} // namespace
