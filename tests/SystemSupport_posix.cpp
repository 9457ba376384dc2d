/*
 * Gives the tests this platform's line break, a FileSizeLimit of 8 held while a SaveFailure lives,
 * and an append made by a separate shell process.
 */
#include "SystemSupport.h"

#include "FileSizeLimit.h"

#include <QProcess>
#include <QStringList>

#include <stdexcept>

std::string newFileBreak() {
    return "\n";
}

struct SaveFailure::Held {
    // Below any file the tests save.
    FileSizeLimit limit{8};
};

SaveFailure::SaveFailure(const QString&) : held_(std::make_unique<Held>()) {}
SaveFailure::~SaveFailure() = default;

std::string appendAsAnotherProgram(const QString& path, std::string_view text) {
    QProcess writer;
    // The text and path arrive as $1 and $2, so the shell does not parse them as script; the lone
    // sh fills $0.
    writer.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$1\" >> \"$2\""),
                  QStringLiteral("sh"), QString::fromUtf8(text.data(), qsizetype(text.size())),
                  path});
    if (!writer.waitForFinished() || writer.exitCode() != 0)
        throw std::runtime_error("the other program did not write");
    return std::string(text) + "\n";
}
