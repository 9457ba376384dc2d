// The entry sequence: initialize, style, title, create the main window, run.
#include "Unit1.h"

#include "Application.h"
#include "MemoryTuning.h"
#include "StyleManager.h"

#include <QApplication>

using namespace velmora;

int main(int argc, char* argv[]) {
    platform::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    ui::initializeApplication(QStringLiteral("Velmora"));
    ui::trySetStyle(QStringLiteral("Obsidian"), true);
    ui::setApplicationTitle(QStringLiteral("Velmora"));
    TForm1 form;
    form.show();
    return app.exec();
}
