// The entry sequence: initialize, style, title, create the main window, run.
#include "Unit1.h"

#include "Application.h"
#include "MemoryTuning.h"
#include "StyleManager.h"

#ifndef _WIN32
#include "CopySignals.h"
#include "PrivateProcess.h"
#endif

#include <QApplication>

using namespace velmora;

int main(int argc, char* argv[]) {
#ifndef _WIN32
    // Before any thread starts: the pipes to the helper stay the window's alone, and every
    // thread inherits the blocked terminating signals.
    files::makeProcessPrivate();
    files::takeTerminatingSignalsInOnePlace();
#endif
    platform::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
    ui::trySetStyle(QStringLiteral("Obsidian"), true);
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    TForm1 form;
    form.show();
    return app.exec();
}
