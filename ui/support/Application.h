// The application's title, which captions every message box, and what the application object
// sets up before anything is shown.
#pragma once

#include <QString>

namespace velmora::ui {

// Names the program (captioning boxes shown before the title is set) and makes the toolkit's own
// texts, such as the buttons of message boxes and the edit boxes' menus, Simplified Chinese
// whatever the locale. Call once, right after the application object exists.
void initializeApplication(const QString& programName);

// Installs the toolkit's Simplified Chinese translations; false when they are not installed.
bool loadToolkitTranslations();

// The title, or the program's name while no title is set.
QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace velmora::ui
