#include "SystemSupport.h"

#include <QDir>
#include <QProcess>

#include <windows.h>

#include <stdexcept>

std::string newFileBreak() {
    return "\r\n";
}

struct SaveFailure::Held {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

SaveFailure::SaveFailure(const QString& path) : held_(std::make_unique<Held>()) {
    // As a program that opens the file and lets nobody else read, write or replace it.
    held_->handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held_->handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot hold the file");
}

SaveFailure::~SaveFailure() {
    CloseHandle(held_->handle);
}

std::string appendAsAnotherProgram(const QString& path, std::string_view text) {
    // cmd's echo ends the line with CR LF; no space before the redirection, or it is written too.
    QProcess writer;
    writer.setProgram(QStringLiteral("cmd.exe"));
    writer.setNativeArguments(QStringLiteral("/c echo %1>>\"%2\"")
                                  .arg(QString::fromUtf8(text.data(), qsizetype(text.size())),
                                       QDir::toNativeSeparators(path)));
    writer.start();
    if (!writer.waitForFinished() || writer.exitCode() != 0)
        throw std::runtime_error("the other program did not write");
    return std::string(text) + "\r\n";
}
