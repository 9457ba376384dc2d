// GoogleTest under a QApplication on the offscreen platform, so real widgets run without a
// display, set up as the program sets up its own.
#include "Application.h"
#include "HostsFile.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
#ifndef _WIN32
    // The journals of saves in progress go to a folder of the tests' own, for this process and
    // for the helpers and savers it starts; never to the system's. (Windows keeps none.)
    QTemporaryDir journals;
    const QByteArray journalPath = QFile::encodeName(journals.path());
    files::setJournalFolder(journalPath.toStdString());
    qputenv("VELMORA_TEST_JOURNALS", journalPath);
    // Where a window without the administrator's rights looks for the mark of a save made with
    // them and cut short: the tests' own folder, never the system's.
    QTemporaryDir privilegedJournals;
    const QByteArray privilegedPath = QFile::encodeName(privilegedJournals.path());
    files::setPrivilegedJournalFolder(privilegedPath.toStdString());
    qputenv("VELMORA_TEST_PRIVILEGED_JOURNALS", privilegedPath);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
