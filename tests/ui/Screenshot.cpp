// Renders the real main window, offscreen, on a sample hosts file, to PNG pictures for README.
#include "Application.h"
#include "HostsLocation.h"
#include "StyleManager.h"
#include "Unit1.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: velmora_screenshot OUTPUT_FOLDER");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hosts"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("# Velmora sample hosts file\r\n127.0.0.1 localhost\r\n::1 localhost\r\n\r\n"
               "0.0.0.0 ads.example.com\r\n0.0.0.0 tracker.example.net\r\n"
               "0.0.0.0 banner.ads.example.org\r\n127.0.0.1 www.blocked-site.example\r\n");
    file.close();

    platform::trySetStyle(QStringLiteral("Obsidian"), true);
    platform::setApplicationTitle(QStringLiteral("Velmora"));
    platform::setSystemHostsPath(path);
    TForm1 form;
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("EditSearch"))->setText(QStringLiteral("ads"));
    form.findChild<QPushButton*>(QStringLiteral("ButtonSearch"))->click();
    auto* list = form.findChild<QListView*>(QStringLiteral("ListBoxhosts"));
    list->setCurrentIndex(list->model()->index(4, 0));
    QApplication::processEvents();
    bool ok = form.grab().save(out + QStringLiteral("/main-window.png"));

    form.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    QApplication::processEvents();
    ok = form.grab().save(out + QStringLiteral("/about-page.png")) && ok;
    return ok ? 0 : 1;
}
