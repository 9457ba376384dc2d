// The application's title, which captions every message box.
#pragma once

#include <QString>

namespace platform {

QString applicationTitle();
void setApplicationTitle(const QString& title);

} // namespace platform
