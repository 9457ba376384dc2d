/*
 * Holds one title for the whole process, empty until setApplicationTitle replaces it.
 */
#include "Application.h"

namespace platform {

namespace {
QString& title() {
    static QString value;
    return value;
}
} // namespace

QString applicationTitle() {
    return title();
}

void setApplicationTitle(const QString& value) {
    title() = value;
}

} // namespace platform
