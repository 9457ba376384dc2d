// Not a test: the real window on the hosts file given adds one entry, as a user would type and
// press 添加, and ends; for checks that look at the system after a save.
//   velmora_add_once HOSTS_FILE ENTRY
#include "Application.h"
#include "HostsFile.h"
#include "HostsLocation.h"
#include "MessageBoxes.h"
#include "Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

using namespace velmora;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
    if (argc != 3)
        return 2;
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    ui::setMessageBoxWatcher([](QMessageBox& box) {
        std::fprintf(stderr, "message: %s\n", box.text().toUtf8().constData());
        std::_Exit(1);
    });
    if (const char* journals = std::getenv("VELMORA_TEST_JOURNALS"))
        files::setJournalFolder(journals);
    platform::setSystemHostsPath(QString::fromLocal8Bit(argv[1]));
    TForm1 form;
    form.findChild<QLineEdit*>(QStringLiteral("hostsData"))
        ->setText(QString::fromLocal8Bit(argv[2]));
    form.findChild<QPushButton*>(QStringLiteral("ButtonSeQingWangZhiTianJia"))->click();
    return 0;
}
