// Small helpers for tests of the file layer, on any system: native paths, content as chunks,
// and reading a file as the window does.
#pragma once

#include "HostsFile.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// As the window hands paths over.
inline std::string native(const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

// The bytes as one chunk, as the window's encoder would hand them over.
inline velmora::files::ChunkSource bytesOf(std::string_view bytes) {
    return [bytes, done = false](std::string_view& chunk) mutable {
        chunk = done ? std::string_view() : bytes;
        done = true;
        return !chunk.empty();
    };
}

struct FileRead {
    velmora::files::FileOutcome outcome;
    std::string bytes;
};

// Reads the file whole; the size reported first must be what was read. A read made again (the
// file changed while it was read) starts over.
inline FileRead readFile(const QString& path) {
    FileRead r;
    std::size_t size = 0;
    r.outcome = velmora::files::readHostsFile(
        native(path),
        [&](std::size_t s) {
            size = s;
            r.bytes.clear();
        },
        [&](std::string_view chunk) { r.bytes.append(chunk); });
    if (r.outcome.status == velmora::files::FileStatus::Done) {
        EXPECT_EQ(size, r.bytes.size());
    }
    return r;
}
