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
    // Where the administrator's journals would be, for a test to mark a save there as cut short.
    QTemporaryDir privilegedJournals;
    files::setPrivilegedJournalFolder(QFile::encodeName(privilegedJournals.path()).toStdString());
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
