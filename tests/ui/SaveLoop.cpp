// Not a test: the program saving again and again, for a test to kill at random moments.
// It opens the real window on the hosts file given, says "ready", then forever adds a line,
// saves a few times more with nothing selected to delete, and deletes the line again.
#include "Application.h"
#include "HostsFile.h"
#include "HostsLocation.h"
#include "MemoryTuning.h"
#include "MessageBoxes.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

using namespace velmora;

int main(int argc, char** argv) {
    platform::keepLargeBuffersForReuse();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
    if (argc < 2)
        return 2;
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    // Any message means the loop went wrong; nobody is there to dismiss it.
    ui::setMessageBoxWatcher([](QMessageBox& box) {
        std::fprintf(stderr, "unexpected message: %s\n", box.text().toUtf8().constData());
        std::_Exit(1);
    });
    platform::setSystemHostsPath(QString::fromLocal8Bit(argv[1]));
    if (const char* journals = std::getenv("VELMORA_TEST_JOURNALS"))
        files::setJournalFolder(journals);
    TForm1 form;
    auto* entry = form.findChild<QLineEdit*>(QStringLiteral("hostsData"));
    auto* add = form.findChild<QPushButton*>(QStringLiteral("ButtonSeQingWangZhiTianJia"));
    auto* remove = form.findChild<QPushButton*>(QStringLiteral("ButtonSeQingWangZhiShanChu"));
    auto* list = form.findChild<QAbstractItemView*>(QStringLiteral("ListBoxhosts"));
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned i = 0;; ++i) {
        entry->setText(QStringLiteral("0.0.0.0 crash-test-%1-%2.example")
                           .arg(QCoreApplication::applicationPid())
                           .arg(i));
        add->click();
        for (int again = 0; again < 3; ++again)
            remove->click(); // nothing selected: the same content saved once more
        const int last = list->model()->rowCount() - 1;
        list->selectionModel()->select(list->model()->index(last, 0),
                                       QItemSelectionModel::ClearAndSelect);
        remove->click();
    }
}
