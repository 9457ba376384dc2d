/*
 * Finds a style sheet among the resources by name and applies it with its palette to the whole
 * application. The folder listing decides which styles exist; the palette file is read only after
 * a sheet has matched. Nothing is changed until then, so an unknown name leaves the current look
 * alone.
 */
#include "StyleManager.h"

#include "MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

namespace velmora::ui {

namespace {

constexpr auto kStyleFolder = ":/styles";

QString readText(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty text, so a style without a palette file still
    // applies, with the palette unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// "<role> = <colour>" per line; '#' starts a comment.
QPalette parsePalette(const QString& text, QPalette palette) {
    static const std::pair<const char*, QPalette::ColorRole> roles[] = {
        {"Window", QPalette::Window},
        {"WindowText", QPalette::WindowText},
        {"Base", QPalette::Base},
        {"AlternateBase", QPalette::AlternateBase},
        {"Text", QPalette::Text},
        {"Button", QPalette::Button},
        {"ButtonText", QPalette::ButtonText},
        {"Highlight", QPalette::Highlight},
        {"HighlightedText", QPalette::HighlightedText},
        {"ToolTipBase", QPalette::ToolTipBase},
        {"ToolTipText", QPalette::ToolTipText},
        {"PlaceholderText", QPalette::PlaceholderText},
        {"Light", QPalette::Light},
        {"Midlight", QPalette::Midlight},
        {"Mid", QPalette::Mid},
        {"Dark", QPalette::Dark},
        {"Shadow", QPalette::Shadow},
        {"Link", QPalette::Link},
    };
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QColor colour(line.section(QLatin1Char('='), 1).trimmed());
        // Blank lines end here too, as they yield no valid colour. A key missing from the table
        // matches no role and is ignored; if a role appears twice, the later line wins.
        if (!colour.isValid())
            continue;
        for (const auto& [name, role] : roles)
            if (key == QLatin1String(name))
                palette.setColor(role, colour);
    }
    return palette;
}

} // namespace

bool trySetStyle(const QString& name, bool showError) {
    const QStringList files =
        QDir(QLatin1String(kStyleFolder)).entryList({QStringLiteral("*.qss")}, QDir::Files);
    for (const QString& file : files) {
        // Drops the four characters of ".qss", so "Dark.qss" is compared as "Dark".
        const QString baseName = file.chopped(4);
        if (baseName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Built from the listed file name, not the caller's spelling, because resource paths are
        // case-sensitive while the match above is not.
        const QString base = QLatin1String(kStyleFolder) + QLatin1Char('/') + baseName;
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Parsing starts from the application's current palette, so roles the file leaves out keep
        // their present colours.
        QApplication::setPalette(
            parsePalette(readText(base + QStringLiteral(".palette")), QApplication::palette()));
        qApp->setStyleSheet(readText(base + QStringLiteral(".qss")));
        return true;
    }
    if (showError)
        showErrorBox(QStringLiteral("Style '%1' not found").arg(name));
    return false;
}

} // namespace velmora::ui
