/*
 * Checks that a save reads its result back and reports content that differs from what it wrote.
 * Tamperer uses fanotify permission events to hold every open in the hosts folder; when the new
 * file is first opened, it overwrites the start and then lets the open go on. The test starts it
 * after the window has loaded and before the click, and is skipped where the kernel does not grant
 * such events.
 */
#include "WindowFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <thread>

namespace {

// Another program that rewrites the hosts file the moment the freshly saved one is first
// opened, before anyone can read it: the kernel holds that open until this watcher lets it go.
class Tamperer {
public:
    // file must be the canonical path, since it is compared with the resolved path from /proc.
    // original is the inode before the save, which tells the old file from the new one under the
    // same name.
    Tamperer(const QString& folder, const QString& file, ino_t original)
        : file_(QFile::encodeName(file).toStdString()), original_(original) {
        // Permission events need a content class, and O_RDWR makes the descriptor that comes with
        // each event writable for the tampering.
        fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDWR | O_LARGEFILE);
        if (fan_ < 0 || fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                      AT_FDCWD, QFile::encodeName(folder).constData()) != 0)
            return;
        // The thread starts only when both calls worked, so a joinable thread also serves as the
        // sign of being ready.
        watcher_ = std::thread([this] { watch(); });
    }
    ~Tamperer() {
        // The watcher sees the flag within one 50 ms poll. It is joined before fan_ is closed,
        // because it still reads from and answers on that descriptor.
        stop_ = true;
        if (watcher_.joinable())
            watcher_.join();
        if (fan_ >= 0)
            close(fan_);
    }
    bool ready() const { return watcher_.joinable(); }
    bool tampered() const { return tampered_; }

private:
    void watch() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd p{fan_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fan_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // A failed read gives -1, which FAN_EVENT_OK turns down, so the loop body is not
            // entered.
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0) {
                    if (isNewHostsFile(event->fd) && !tampered_) {
                        // The saved file has 38 bytes and this text replaces the first 34, so the
                        // length stays the same and only comparing the content shows the change.
                        static const char other[] = "0.0.0.0 changed.by.another.program";
                        tampered_ = pwrite(event->fd, other, sizeof other - 1, 0) > 0;
                    }
                    // Every held open needs an answer, whichever file it is for; without one the
                    // opening program would hang.
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    [[maybe_unused]] const auto sent = write(fan_, &allow, sizeof allow);
                    close(event->fd);
                }
            }
        }
    }
    bool isNewHostsFile(int fd) const {
        // readlink adds no terminating NUL; the zeroed buffer and the one byte held back supply
        // it.
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        struct stat st {};
        return readlink(link.c_str(), path, sizeof path - 1) > 0 && file_ == path &&
               fstat(fd, &st) == 0 && st.st_ino != original_;
    }

    std::string file_;
    ino_t original_;
    int fan_ = -1;
    std::thread watcher_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> tampered_{false};
};

using VerifiedWrite = WindowFixture;

TEST_F(VerifiedWrite, AFileChangedBehindTheSaveIsReported) {
    hosts.write("0.0.0.0 a.example\r\n");
    open();
    struct stat st {};
    stat(QFile::encodeName(hosts.path()).constData(), &st);
    Tamperer tamperer(hosts.dirPath(), QFileInfo(hosts.path()).canonicalFilePath(), st.st_ino);
    if (!tamperer.ready())
        GTEST_SKIP() << "fanotify permission events need the administrator and kernel support";

    type("hostsData", QStringLiteral("0.0.0.0 b.example"));
    click("ButtonSeQingWangZhiTianJia");
    ASSERT_TRUE(tamperer.tampered());
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("文件 \"%1\" 保存后的内容与应写入的不一致, 可能被其他程序改动或拦截.")
                  .arg(hosts.path()));
    EXPECT_EQ(window->statusText(), QStringLiteral("Hosts文件大约有1条数据"))
        << "not taken as done";
}

} // namespace
