#include "FileSizeLimit.h"
#include "FileTestSupport.h"
#include "LaidOutHosts.h"
#include "WindowFixture.h"

#include <algorithm>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

using namespace std::string_literals;
using Store = WindowFixture;

// Adds the line "x" to each file and compares every byte. A last line without a break first gets
// one: "a\r\nb" becomes "a\r\nb\r\nx\r\n". With two LF against one CRLF the new line takes LF; in
// "a\nb\r\n", one of each, it takes CRLF.
TEST_F(Store, EachEncodingIsKeptWithItsMark) {
    struct Case {
        std::string before;
        std::string after;
    };
    // The s suffix keeps the NUL bytes of the UTF-16 cases, where a plain literal would end at the
    // first one. The marks stand in literals of their own because "\xFE" followed directly by "a"
    // would be read as one longer hex escape.
    const Case cases[] = {
        {"a\r\nb", "a\r\nb\r\nx\r\n"},
        {"a\nb\n", "a\nb\nx\n"},
        // Each line keeps its own break; the added one takes the break used most.
        {"a\nb\r\n", "a\nb\r\nx\r\n"},
        {"a\nb\nc\r\n", "a\nb\nc\r\nx\n"},
        {"a\rb", "a\rb\rx\r"},
        {"a", "a\nx\n"}, // no break yet: the platform's
        {"\xEF\xBB\xBF"
         "a\r\n",
         "\xEF\xBB\xBF"
         "a\r\nx\r\n"},
        {"\xFF\xFE"
         "a\0\n\0"s,
         "\xFF\xFE"
         "a\0\n\0x\0\n\0"s},
        {"\xFF\xFE"
         "a\0\r\0\n\0"s,
         "\xFF\xFE"
         "a\0\r\0\n\0x\0\r\0\n\0"s},
        {"\xFE\xFF"
         "\0a"s,
         "\xFE\xFF"
         "\0a\0\n\0x\0\n"s},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"
                         "x\n"},
        {"", "x\n"},
    };
    for (const auto& c : cases) {
        hosts.write(c.before);
        open();
        type("hostsData", QStringLiteral("x"));
        click("ButtonSeQingWangZhiTianJia");
        EXPECT_EQ(hosts.read(), c.after);
        EXPECT_TRUE(boxes.take().empty());
    }
}

// A hosts file copied from a Chinese or Western Windows: GBK and Latin-1 bytes are not UTF-8.
TEST_F(Store, ALegacyEncodedFileIsShownAndWrittenBackByteForByte) {
    // None of these four bytes forms valid UTF-8: B9 is a continuation byte with no lead, E3 B8
    // lacks its third byte, and E6 is followed by a space. Each is therefore shown as its own
    // escape.
    const std::string gbk = "# \xB9\xE3\xB8\xE6 ads"; // "广告" in GBK
    const std::string latin1 = "0.0.0.0 caf\xE9.example";
    // The file is tried with and without a UTF-8 mark, since the mark must not turn the foreign
    // bytes into a load error.
    for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
        hosts.write(mark + gbk + "\n" + latin1 + "\n0.0.0.0 a.example\n");
        TForm1& form = open();
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有3条数据"));
        EXPECT_EQ(rows("ListBoxhosts"), (QStringList{QStringLiteral("# \\xB9\\xE3\\xB8\\xE6 ads"),
                                                     QStringLiteral("0.0.0.0 caf\\xE9.example"),
                                                     QStringLiteral("0.0.0.0 a.example")}));

        type("hostsData", QStringLiteral("0.0.0.0 b.example"));
        click("ButtonSeQingWangZhiTianJia");
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_EQ(hosts.read(),
                  mark + gbk + "\n" + latin1 + "\n0.0.0.0 a.example\n0.0.0.0 b.example\n");

        // Rows count from 0, so this removes a.example. The two lines with foreign bytes are then
        // written a second time, by a delete instead of an add.
        clickRow("ListBoxhosts", 2);
        click("ButtonSeQingWangZhiShanChu");
        EXPECT_TRUE(boxes.take().empty());
        EXPECT_EQ(hosts.read(), mark + gbk + "\n" + latin1 + "\n0.0.0.0 b.example\n");
    }
}

// In a UTF-16 file, a unit that is half of no pair is the file's own, not a byte that could not
// be read: it never shows as one.
TEST_F(Store, AnUnpairedUnitOfAUtf16FileIsNotShownAsAnUnreadByte) {
    hosts.write("\xFF\xFE"
                "c\0a\0f\0\xE9\xDC.\0x\0\n\0"s);
    open();
    EXPECT_EQ(rows("ListBoxhosts"),
              QStringList{QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".x")});
}

TEST_F(Store, LinesAfterANulAreKept) {
    // The NUL is inside the first line, so there are two lines, "a\0b" and "c". Code that treated
    // the content as a C string would stop after "a" and lose the rest on saving.
    hosts.write("a\0b\nc\n"s);
    TForm1& form = open();
    EXPECT_EQ(form.hostsList().size(), 2u);
    type("hostsData", QStringLiteral("x"));
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_EQ(hosts.read(), "a\0b\nc\nx\n"s);
}

// A socket's name left at path, as a program that listened there and ended leaves it.
bool bindSocket(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

// What could not be read is never written over, and the refusal says why it was not read.
TEST_F(Store, AFileThatCouldNotBeReadIsNeverOverwritten) {
    const QString shared = hosts.dirPath() + QStringLiteral("/shared");
    QDir().mkdir(shared);
    chmod(QFile::encodeName(shared).constData(), 01777);
    TempHosts::writeFile(shared + QStringLiteral("/hosts"), "0.0.0.0 a\n");
    const QByteArray path = QFile::encodeName(hosts.path());
    struct Case {
        const char* name;
        std::function<bool()> make;
        QString why;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return mkfifo(path.constData(), 0644) == 0; },
         QStringLiteral("它不是普通文件, 而是管道 (FIFO)")},
        {"a device", [&] { return symlink("/dev/zero", path.constData()) == 0; },
         QStringLiteral("它不是普通文件, 而是字符设备")},
        // A loop device's node, made here: no disk is read.
        {"a block device",
         [&] { return mknod(path.constData(), S_IFBLK | 0600, makedev(7, 0)) == 0; },
         QStringLiteral("它不是普通文件, 而是块设备")},
        {"a socket", [&] { return bindSocket(path); },
         QStringLiteral("它不是普通文件, 而是套接字")},
        {"a folder", [&] { return QDir().mkdir(hosts.path()); },
         QStringLiteral("它不是普通文件, 而是文件夹")},
        {"a link into a folder others can change",
         [&] { return symlink("shared/hosts", path.constData()) == 0; },
         QStringLiteral("符号链接 \"%1\" 经过的文件夹 \"%2\" 可被其他用户修改")
             .arg(hosts.path(), shared)},
        {"UTF-16 with an odd byte count",
         [&] {
             hosts.write("\xFF\xFE"
                         "a\0\n\0b"s);
             return true;
         },
         QStringLiteral("Hosts文件是UTF-16编码, 但字节数为奇数, 最后一个字节不完整")},
        {"no right to read it",
         [&] {
             hosts.write("0.0.0.0 a\n");
             return geteuid() != 0 && chmod(path.constData(), 0) == 0;
         },
         QStringLiteral("Permission denied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(hosts.path());
        QDir().rmdir(hosts.path());
        if (!c.make())
            continue; // reading is no fault for the administrator
        struct stat before {};
        lstat(path.constData(), &before);
        TForm1& form = open();
        EXPECT_TRUE(boxes.take().empty()) << "a failed load is silent";
        EXPECT_TRUE(form.statusText().isEmpty());

        type("hostsData", QStringLiteral("0.0.0.0 b"));
        click("ButtonSeQingWangZhiTianJia");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[0].text,
                  QStringLiteral(
                      "Hosts文件 \"%1\" 没有完整读取 (%2), 为免覆盖其中未读到的内容, 不予保存.")
                      .arg(hosts.path(), c.why));
        struct stat after {};
        lstat(path.constData(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
        EXPECT_EQ(after.st_mode, before.st_mode);
        chmod(path.constData(), 0644);
    }
    EXPECT_EQ(TempHosts::readFile(shared + QStringLiteral("/hosts")), "0.0.0.0 a\n");
}

// What is at the path is no longer what the window read (a link repointed through a folder
// other users may change, a FIFO another program made there): the save writes nothing and says
// what it found, never a failure of the file's own.
TEST_F(Store, WhatThePathBecameSinceTheLoadIsNeverSavedThrough) {
    const QString shared = hosts.dirPath() + QStringLiteral("/shared");
    const QString own = hosts.dirPath() + QStringLiteral("/own");
    QDir().mkdir(shared);
    QDir().mkdir(own);
    chmod(QFile::encodeName(shared).constData(), 01777);
    const QByteArray path = QFile::encodeName(hosts.path());
    const struct {
        const char* what;
        std::function<bool()> change;
        QString text;
    } cases[] = {
        {"a link repointed through a folder others can change",
         [&] {
             return unlink(path.constData()) == 0 && symlink("shared/hosts", path.constData()) == 0;
         },
         QStringLiteral("Hosts文件 \"%1\" 的符号链接 \"%1\" 经过的文件夹 \"%2\" "
                        "可被其他用户修改, 不予保存.")
             .arg(hosts.path(), shared)},
        {"a FIFO",
         [&] { return unlink(path.constData()) == 0 && mkfifo(path.constData(), 0644) == 0; },
         QStringLiteral("Hosts文件 \"%1\" 不是普通文件, 而是管道 (FIFO), 不予保存.")
             .arg(hosts.path())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHosts::writeFile(own + QStringLiteral("/hosts"), "0.0.0.0 a\n");
        TempHosts::writeFile(shared + QStringLiteral("/hosts"), "0.0.0.0 a\n");
        unlink(path.constData());
        ASSERT_EQ(symlink("own/hosts", path.constData()), 0);
        open();
        ASSERT_EQ(rows("ListBoxhosts"), QStringList{QStringLiteral("0.0.0.0 a")});
        ASSERT_TRUE(c.change());
        struct stat before {};
        ASSERT_EQ(lstat(path.constData(), &before), 0);

        type("hostsData", QStringLiteral("0.0.0.0 b"));
        click("ButtonSeQingWangZhiTianJia");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_EQ(shown[0].text, c.text);
        struct stat after {};
        ASSERT_EQ(lstat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
        EXPECT_EQ(TempHosts::readFile(shared + QStringLiteral("/hosts")), "0.0.0.0 a\n");
        EXPECT_EQ(TempHosts::readFile(own + QStringLiteral("/hosts")), "0.0.0.0 a\n");
    }
}

// The file hard-linked, so a save rewrites it in place, and that save killed while it copied:
// the journal it left, or nothing where it left none.
QString journalOfACopyCutShort(const TempHosts& hosts, const std::string& old) {
    hosts.write(old);
    const QString other = hosts.dirPath() + QStringLiteral("/other-name");
    if (link(QFile::encodeName(hosts.path()).constData(), QFile::encodeName(other).constData()) !=
            0 ||
        !saveKilledAt(hosts.path(), readFile(hosts.path()).outcome.state, "copying",
                      std::string(3 << 20, 'n')))
        return {};
    const QDir journals(QString::fromStdString(files::journalFolder()));
    const QStringList names = journals.entryList({QStringLiteral("in-place-*")}, QDir::Files);
    return names.size() == 1 ? journals.filePath(names.front()) : QString();
}

// A journal whose kept content no longer matches its digest is never written over the file: the
// load fails, and the refused save says where that journal now is.
TEST_F(Store, ADamagedJournalIsNamedWhenTheSaveIsRefused) {
    const std::string old(2 << 20, 'o');
    const QString journal = journalOfACopyCutShort(hosts, old);
    ASSERT_FALSE(journal.isEmpty());
    const QDir journals(QString::fromStdString(files::journalFolder()));
    {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 1); // the last byte of the new content it keeps
        file.write("x");
    }
    const std::string torn = hosts.read();

    open();
    EXPECT_TRUE(boxes.take().empty()) << "a failed load is silent";
    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    const QStringList aside =
        journals.entryList({QStringLiteral("in-place-*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(
        shown[0].text,
        QStringLiteral("Hosts文件 \"%1\" 没有完整读取 (Input/output error, "
                       "无法核对的保存记录已移到 \"%2\"), 为免覆盖其中未读到的内容, 不予保存.")
            .arg(hosts.path(), journals.filePath(aside.front())));
    EXPECT_TRUE(hosts.read() == torn) << "never written over";
    QFile::remove(journals.filePath(aside.front()));
}

// The same journal left while the window was open, and damaged: the window's save writes
// nothing and names where the journal was set aside, with the reason.
TEST_F(Store, ADamagedJournalASaveFindsIsNamedWhereItWasSetAside) {
    hosts.write(std::string(2 << 20, 'o'));
    open();
    ASSERT_TRUE(boxes.take().empty());
    const QString journal = journalOfACopyCutShort(hosts, hosts.read());
    ASSERT_FALSE(journal.isEmpty());
    {
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 1);
        file.write("x");
    }
    const std::string torn = hosts.read();

    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    const QDir journals(QString::fromStdString(files::journalFolder()));
    const QStringList aside =
        journals.entryList({QStringLiteral("in-place-*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("无法保存文件 \"%1\": \"%2\": Input/output error. "
                                            "无法核对的保存记录已移到 \"%3\"")
                                 .arg(hosts.path(), journal, journals.filePath(aside.front())));
    EXPECT_TRUE(hosts.read() == torn) << "never written over";
    QFile::remove(journals.filePath(aside.front()));
}

// A journal whose old content cannot be written back at this start (here a file size limit):
// the refused save names it as the record it is, not as a copy of the file, and says the next
// read or save puts the old content back, which the next read does.
TEST_F(Store, AJournalThatCannotBePutBackYetIsNamedAsTheRecordItIs) {
    const std::string old(2 << 20, 'o');
    const QString journal = journalOfACopyCutShort(hosts, old);
    ASSERT_FALSE(journal.isEmpty());
    {
        const FileSizeLimit limit(1 << 16); // within what the copy had written
        open();
    }
    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral(
                  "Hosts文件 \"%1\" 没有完整读取 (File too large, 原来的内容仍在保存记录 "
                  "\"%2\" 中, 下次读取或保存时会再试着放回), 为免覆盖其中未读到的内容, 不予保存.")
                  .arg(hosts.path(), journal));
    EXPECT_TRUE(hosts.read() != old);

    EXPECT_TRUE(readFile(hosts.path()).outcome.restored);
    EXPECT_TRUE(hosts.read() == old);
}

TEST_F(Store, AFailedSaveLeavesTheFileAndShowsPathAndReason) {
    hosts.write("0.0.0.0 a\r\n");
    TForm1& form = open();
    type("hostsData",
         QStringLiteral("0.0.0.0 http://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.example/"));

    {
        // The old content is 11 bytes and would fit in 16, but with the added line it does not, so
        // the write fails with "File too large". The limit ends with the block, before the checks
        // run.
        const FileSizeLimit limit(16);
        click("ButtonSeQingWangZhiTianJia");
    }

    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("无法保存文件 \"%1\": File too large.").arg(hosts.path()));
    EXPECT_EQ(hosts.read(), "0.0.0.0 a\r\n");
    // No half-written temporary file may stay beside the hosts file.
    EXPECT_EQ(hosts.entries(), QStringList{QStringLiteral("hosts")});
    // The window keeps the change that could not be saved, and the old count.
    EXPECT_EQ(form.hostsList().size(), 2u);
    EXPECT_EQ(form.statusText(), QStringLiteral("Hosts文件大约有1条数据"));
    EXPECT_EQ(edit("hostsData")->text(),
              QStringLiteral("0.0.0.0 bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.example"));
}

TEST_F(Store, AReadOnlySymlinkedHostsFileIsSavedThroughTheLink) {
    const QString target = hosts.dirPath() + QStringLiteral("/hosts.real");
    TempHosts::writeFile(target, "\xEF\xBB\xBF"
                                 "a\n");
    chmod(QFile::encodeName(target).constData(), 0444);
    // The target is relative, so it is looked up from the folder that holds the link, not from the
    // working directory.
    ASSERT_EQ(symlink("hosts.real", QFile::encodeName(hosts.path()).constData()), 0);

    open();
    type("hostsData", QStringLiteral("b"));
    click("ButtonSeQingWangZhiTianJia");
    EXPECT_TRUE(boxes.take().empty());
    // The save must replace or rewrite hosts.real; replacing the path it was given would turn the
    // link into a plain file.
    EXPECT_TRUE(QFileInfo(hosts.path()).isSymLink());
    EXPECT_EQ(TempHosts::readFile(target), "\xEF\xBB\xBF"
                                           "a\nb\n");
}

// A save that was ended half-way through rewriting the file in place (here: a hard-linked
// file, the process killed while it copied) is undone when the window next starts, and the
// window says so before it shows the lines, which are the old ones.
TEST_F(Store, AnInterruptedSaveIsUndoneAtTheNextStartAndTheWindowSaysSo) {
    std::string old;
    for (int i = 0; i < 40000; ++i)
        old += "0.0.0.0 old-" + std::to_string(i) + ".example\r\n"; // over a megabyte
    hosts.write(old);
    ASSERT_EQ(link(QFile::encodeName(hosts.path()).constData(),
                   QFile::encodeName(hosts.dirPath() + QStringLiteral("/other-name")).constData()),
              0);
    // Read after link(), which changes the link count and change time, so that the state describes
    // the file as the save will meet it.
    const files::FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", std::string(2 << 20, 'x')));
    // Without this check the test would also pass when the save had changed nothing and there was
    // nothing to undo.
    ASSERT_NE(hosts.read(), old) << "the copy was not cut short";

    open();
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Velmora"));
    EXPECT_EQ(shown[0].text,
              QStringLiteral("上次保存Hosts文件 \"%1\" 时被中断, 已恢复为保存前的内容.")
                  .arg(hosts.path()));
    // Compared inside EXPECT_TRUE so that a failure does not print both contents, each over a
    // megabyte.
    EXPECT_TRUE(hosts.read() == old);
    EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有40000条数据"));
    EXPECT_EQ(rows("ListBoxhosts").first(), QStringLiteral("0.0.0.0 old-0.example"));
}

// What another program put in place after a save was cut short is no text the window can read
// (UTF-16 cut to an odd length): the window still says where the save's two contents are kept,
// and lists and writes nothing.
TEST_F(Store, ContentsKeptBesideAFileThatIsNoTextAreStillNamed) {
    hosts.write(std::string(2 << 20, 'o'));
    ASSERT_EQ(link(QFile::encodeName(hosts.path()).constData(),
                   QFile::encodeName(hosts.dirPath() + QStringLiteral("/other-name")).constData()),
              0);
    const files::FileState seen = readFile(hosts.path()).outcome.state;
    ASSERT_TRUE(saveKilledAt(hosts.path(), seen, "copying", std::string(3 << 20, 'n')));
    const QString theirs = hosts.dirPath() + QStringLiteral("/theirs");
    TempHosts::writeFile(theirs, "\xFF\xFE\x41");
    ASSERT_EQ(
        rename(QFile::encodeName(theirs).constData(), QFile::encodeName(hosts.path()).constData()),
        0);

    open();
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(
        QStringLiteral(
            "Hosts文件 \"%1\" 在一次被中断的保存之后被其他程序修改过, Velmora没有改动它. "
            "那次保存之前和之后的内容分别保存在 \"")
            .arg(hosts.path())))
        << shown[0].text.toStdString();
    EXPECT_TRUE(rows("ListBoxhosts").isEmpty());
    EXPECT_TRUE(window->statusText().isEmpty());
    EXPECT_EQ(hosts.read(), "\xFF\xFE\x41");
    const QDir journals(QString::fromStdString(files::journalFolder()));
    for (const QString& kept : journals.entryList(QDir::Files))
        QFile::remove(journals.filePath(kept));
}

// The same save cut short while this window was already open (another window's, say): the
// window's next save finds it, puts the old content back, and says so, as a start would.
TEST_F(Store, ASaveCutShortWhileTheWindowIsOpenIsUndoneByItsNextSaveAndTheWindowSaysSo) {
    std::string old;
    for (int i = 0; i < 40000; ++i)
        old += "0.0.0.0 old-" + std::to_string(i) + ".example\r\n";
    hosts.write(old);
    ASSERT_EQ(link(QFile::encodeName(hosts.path()).constData(),
                   QFile::encodeName(hosts.dirPath() + QStringLiteral("/other-name")).constData()),
              0);
    open();
    ASSERT_TRUE(boxes.take().empty());
    ASSERT_TRUE(saveKilledAt(hosts.path(), readFile(hosts.path()).outcome.state, "copying",
                             std::string(2 << 20, 'x')));
    ASSERT_NE(hosts.read(), old) << "the copy was not cut short";

    type("hostsData", QStringLiteral("0.0.0.0 b"));
    click("ButtonSeQingWangZhiTianJia");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("上次保存Hosts文件 \"%1\" 时被中断, 已恢复为保存前的内容.")
                  .arg(hosts.path()));
    EXPECT_TRUE(hosts.read() == old + "0.0.0.0 b\r\n") << "put back, then saved";
    EXPECT_EQ(window->statusText(), QStringLiteral("40001条数据"));
}

} // namespace
