// The entry sequence: initialize, style, title, create the main window, run.
#include "Unit1.h"

#include "Application.h"
#include "MemoryTuning.h"
#include "StyleManager.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    platform::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    platform::initializeApplication(QStringLiteral("Velmora"));
    platform::trySetStyle(QStringLiteral("Obsidian"), true);
    platform::setApplicationTitle(QStringLiteral("Velmora"));
    TForm1 form;
    form.show();
    return app.exec();
}
