#include "SystemSupport.h"
#include "WindowFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using OtherWriters = WindowFixture;

// Another program (a VPN client, a blocklist updater) changes the file while the window is open:
// the window's next save writes nothing, shows the other program's lines and says so.
TEST_F(OtherWriters, AChangeMadeWhileTheWindowIsOpenIsNeverOverwritten) {
    const std::string ours = "0.0.0.0 a.example\n0.0.0.0 b.example\n";
    struct Case {
        const char* name;
        std::function<void()> act;
        QString entryAfter;
    };
    const Case cases[] = {
        {"add",
         [&] {
             type("hostsData", QStringLiteral("0.0.0.0 c.example"));
             click("ButtonSeQingWangZhiTianJia");
         },
         QStringLiteral("0.0.0.0 c.example")},
        {"delete selected",
         [&] {
             clickRow("ListBoxhosts", 0);
             click("ButtonSeQingWangZhiShanChu");
         },
         QString()},
        {"delete by result",
         [&] {
             type("EditSearch", QStringLiteral("b.example"));
             click("ButtonSearch");
             clickRow("ListBoxSearch", 0);
             click("Button1");
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.write(ours);
        TForm1& form = open();
        edit("hostsData")->clear();
        // A real second program appends its line.
        const std::string appended = appendAsAnotherProgram(hosts.path(), "0.0.0.0 theirs.example");
        const std::string theirs = hosts.read();
        ASSERT_EQ(theirs, ours + appended);

        c.act();
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(
            shown[0].text,
            QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
                .arg(hosts.path()));
        EXPECT_EQ(hosts.read(), theirs) << "nothing written";
        EXPECT_EQ(rows("ListBoxhosts"), (QStringList{QStringLiteral("0.0.0.0 a.example"),
                                                     QStringLiteral("0.0.0.0 b.example"),
                                                     QStringLiteral("0.0.0.0 theirs.example")}));
        EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有3条数据"));
        EXPECT_EQ(edit("hostsData")->text(), c.entryAfter);

        // Done again, it keeps the other program's line.
        c.act();
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_NE(hosts.read().find("0.0.0.0 theirs.example"), std::string::npos);
    }
}

// Another program puts what cannot be read where the file was (UTF-16 with its last byte cut
// off): the window says the file was not read again, and why, rather than that it was; the list
// it emptied is counted as empty.
TEST_F(OtherWriters, AChangedFileThatCannotBeReadAgainIsSaidToBeSo) {
    hosts.write("0.0.0.0 a.example\n");
    TForm1& form = open();
    const std::string path = hosts.path().toStdString();
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << "\xFF\xFE\x41";

    type("hostsData", QStringLiteral("0.0.0.0 c.example"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 没有保存, 重新读取也没有成功 "
                             "(Hosts文件是UTF-16编码, 但字节数为奇数, 最后一个字节不完整). "
                             "重新启动Velmora即可再次读取.")
                  .arg(hosts.path()));
    EXPECT_TRUE(rows("ListBoxhosts").isEmpty());
    EXPECT_EQ(form.statusText(), QStringLiteral("0条数据"));
    EXPECT_EQ(hosts.read(), "\xFF\xFE\x41") << "nothing written";
}

// Another program removes the file while the window is open: the save writes nothing, the list
// shows that there are no lines now, the window says the file was read again (finding none is a
// read, not a failure), and the next add makes the file anew.
TEST_F(OtherWriters, AFileRemovedWhileTheWindowIsOpenIsReadAgainAsMissing) {
    hosts.write("0.0.0.0 a.example\n");
    TForm1& form = open();
    std::filesystem::remove(hosts.path().toStdString());

    type("hostsData", QStringLiteral("0.0.0.0 c.example"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
                  .arg(hosts.path()));
    EXPECT_FALSE(hosts.exists()) << "nothing written";
    EXPECT_TRUE(rows("ListBoxhosts").isEmpty());
    EXPECT_EQ(form.statusText(), QStringLiteral("0条数据"));

    click("ButtonSeQingWangZhiTianJia");
    EXPECT_TRUE(boxes.take().empty());
    EXPECT_EQ(hosts.read(), "0.0.0.0 c.example" + newFileBreak());
}

} // namespace

namespace {

// Another program cuts the file short or rewrites it in place, the same file, while the window
// shows it: the window keeps showing and searching what it read (it holds its own copy, so
// nothing it shows can vanish under it), and its next save writes nothing over the other
// program's bytes.
TEST_F(OtherWriters, AFileCutShortOrRewrittenInPlaceUnderTheWindowIsNeverOverwritten) {
    std::string ours;
    for (int i = 0; i < 2000; ++i)
        ours += "0.0.0.0 n" + std::to_string(i) + ".example\r\n# 注释 " + std::to_string(i) + "\n";
    const QString lastRow = QStringLiteral("# 注释 1999");
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"cut to nothing", [&] { std::filesystem::resize_file(hosts.path().toStdString(), 0); }},
        {"cut in the middle of a line",
         [&] { std::filesystem::resize_file(hosts.path().toStdString(), ours.size() / 2 + 3); }},
        {"rewritten in place, as long as before",
         [&] {
             std::fstream file(hosts.path().toStdString(),
                               std::ios::in | std::ios::out | std::ios::binary);
             file << std::string(ours.size(), '#');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts.write(ours);
        open();
        ASSERT_EQ(rows("ListBoxhosts").size(), 4000);
        c.change();
        const std::string theirs = hosts.read();

        // Every row still shows, and the search still reads every line.
        EXPECT_EQ(rows("ListBoxhosts").size(), 4000);
        EXPECT_EQ(rows("ListBoxhosts").last(), lastRow);
        type("EditSearch", QStringLiteral("注释 1999"));
        click("ButtonSearch");
        EXPECT_EQ(rows("ListBoxSearch"), QStringList{lastRow});

        type("hostsData", QStringLiteral("0.0.0.0 mine.example"));
        click("ButtonSeQingWangZhiTianJia");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(
            shown[0].text,
            QStringLiteral("Hosts文件 \"%1\" 已被其他程序修改, 已重新读取, 没有保存. 请重新操作.")
                .arg(hosts.path()));
        EXPECT_EQ(hosts.read(), theirs) << "nothing written";
    }
}

} // namespace
