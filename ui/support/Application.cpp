#include "Application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <iterator>

namespace velmora::ui {

namespace {
QString givenTitle; // set at start, before any box is shown
} // namespace

void initializeApplication(const QString& programName) {
    QCoreApplication::setApplicationName(programName);
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.velmora"));
    loadToolkitTranslations();
}

bool loadToolkitTranslations() {
    static QTranslator* installed = nullptr;
    if (installed)
        return true;
    // The program speaks Chinese only, so the toolkit does too, not the locale's language.
    // Windows has no system copy of them: they come with the program, in its own folder.
    const QString folders[] = {
#ifdef _WIN32
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
#endif
        QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (std::none_of(std::begin(folders), std::end(folders), [&](const QString& folder) {
            return translator->load(QStringLiteral("qtbase_zh_CN"), folder);
        })) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

QString applicationTitle() {
    return givenTitle.isEmpty() ? QCoreApplication::applicationName() : givenTitle;
}

void setApplicationTitle(const QString& value) {
    givenTitle = value;
}

} // namespace velmora::ui
