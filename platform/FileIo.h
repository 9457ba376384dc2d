// Reading a file whole, and replacing a file's content so that it is never half-written.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    // The system's error number.
    int code() const { return code_; }

private:
    int code_;
};

// The system's text for an error number.
QString systemErrorText(int code);

// Throws FileError when the file cannot be opened or read.
std::string readWholeFile(const QString& path);

// True when the file holds exactly bytes; read piece by piece. Throws FileError.
bool fileContentEquals(const QString& path, std::string_view bytes);

// Writes bytes beside the file, flushes them to disk and renames them over it in one step.
// A symbolic link stays and its target is replaced; the file keeps its permissions and owner.
// On failure the old file is untouched and FileError names the path and the system's reason.
void replaceFileAtomically(const QString& path, std::string_view bytes);

} // namespace platform
