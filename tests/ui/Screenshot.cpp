// Renders the real main window, offscreen, on a sample hosts file, to PNG pictures for README.
//   velmora_screenshot OUTPUT_FOLDER      the main window, a message box and the About page
//   velmora_screenshot --screen [PICTURE] where the window opens on the (offscreen) screen:
//                                         prints the available area and the window's frame,
//                                         and pictures the whole screen when asked
#include "Application.h"
#include "HostsLocation.h"
#include "MessageBoxes.h"
#include "StyleManager.h"
#include "Unit1.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

using namespace velmora;

namespace {

bool writeSample(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("# Velmora sample hosts file\r\n127.0.0.1 localhost\r\n::1 localhost\r\n\r\n"
               "0.0.0.0 ads.example.com\r\n0.0.0.0 tracker.example.net\r\n"
               "0.0.0.0 banner.ads.example.org\r\n127.0.0.1 www.blocked-site.example\r\n");
    return true;
}

void showSearch(TForm1& form) {
    form.findChild<QLineEdit*>(QStringLiteral("EditSearch"))->setText(QStringLiteral("ads"));
    form.findChild<QPushButton*>(QStringLiteral("ButtonSearch"))->click();
    auto* list = form.findChild<QListView*>(QStringLiteral("ListBoxhosts"));
    list->setCurrentIndex(list->model()->index(4, 0));
    QApplication::processEvents();
}

int pictureScreen(TForm1& form, const QString& picture) {
    const QScreen* screen = form.screen();
    const QRect area = screen->availableGeometry();
    const QRect frame = form.frameGeometry();
    std::printf("area %d %d %d %d frame %d %d %d %d\n", area.x(), area.y(), area.width(),
                area.height(), frame.x(), frame.y(), frame.width(), frame.height());
    if (picture.isEmpty())
        return 0;
    // The screen as a user would see it: the window where it opened, cut by the screen's edges.
    const qreal ratio = screen->devicePixelRatio();
    QImage image((screen->geometry().size() * ratio), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0x50, 0x58, 0x60));
    QPainter painter(&image);
    painter.drawPixmap(form.geometry().topLeft() - screen->geometry().topLeft(), form.grab());
    painter.end();
    return image.save(picture) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen always; a screen set up for the offscreen platform is kept.
    if (!qgetenv("QT_QPA_PLATFORM").startsWith("offscreen"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
    if (argc < 2) {
        qWarning("usage: velmora_screenshot OUTPUT_FOLDER | --screen [PICTURE]");
        return 2;
    }
    const QString arg = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hosts"));
    if (!writeSample(path))
        return 1;

    ui::trySetStyle(QStringLiteral("Obsidian"), true);
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    platform::setSystemHostsPath(path);
    TForm1 form;
    form.show();
    showSearch(form);
    if (arg == QStringLiteral("--screen"))
        return pictureScreen(form, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());

    bool ok = form.grab().save(arg + QStringLiteral("/main-window.png"));

    // The information box, with the toolkit's own button text.
    ui::setMessageBoxWatcher([&](QMessageBox& box) {
        ok = box.grab().save(arg + QStringLiteral("/message-box.png")) && ok;
        box.button(QMessageBox::Ok)->click();
    });
    form.findChild<QLineEdit*>(QStringLiteral("hostsData"))->clear();
    form.findChild<QPushButton*>(QStringLiteral("ButtonSeQingWangZhiTianJia"))->click();
    ui::setMessageBoxWatcher({});

    form.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    QApplication::processEvents();
    ok = form.grab().save(arg + QStringLiteral("/about-page.png")) && ok;
    return ok ? 0 : 1;
}
