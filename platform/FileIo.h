// Reading a file whole, and replacing a file's content so that it is never half-written.
#pragma once

#include "ContentDigest.h"

#include <QString>

#include <cstdint>
#include <functional>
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

// Fills chunk with the next piece of a file's content; false once there is no more. It may
// throw, which abandons whatever it was feeding.
using ChunkSource = std::function<bool(std::string& chunk)>;

// Reads the file piece by piece: onSize gets its size as it was opened, then onChunk every
// piece. Throws FileError when the file cannot be opened or read.
void readFileChunks(const QString& path, const std::function<void(std::size_t)>& onSize,
                    const std::function<void(std::string_view)>& onChunk);

// Throws FileError.
ContentDigest digestOfFile(const QString& path);

// Writes the content beside the file, flushes it to disk and renames it over the file in one
// step. A symbolic link stays and its target is replaced; the file keeps its permissions and
// owner. On failure the old file is untouched and FileError names the path and the system's
// reason. Returns the digest of what was written.
ContentDigest replaceFileAtomically(const QString& path, const ChunkSource& source);
ContentDigest replaceFileAtomically(const QString& path, std::string_view bytes);

} // namespace platform
