#include "FileAttributes.h"

#include <QDir>

#include <windows.h>

namespace platform {

// The archive attribute alone: clears read-only, hidden and system. Opened through the path, a
// symbolic link leads to its target, whose attributes change.
bool setArchiveOnly(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file =
        CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILE_BASIC_INFO info{}; // times of zero stay as they are
    info.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    const bool ok = SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
    CloseHandle(file);
    return ok;
}

} // namespace platform
