// What the window's tests need from the system they run on, one source file per system: the
// line break of a new file, a save that fails, and a second program that writes the file.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>

// The line break a file without one yet gets: the system's own.
std::string newFileBreak();

// While it lives, every save of the file fails, by a fault that holds even for an administrator:
// on Linux a limit on the size of the files this process writes, on Windows another handle that
// shares nothing.
class SaveFailure {
public:
    explicit SaveFailure(const QString& path);
    ~SaveFailure();
    SaveFailure(const SaveFailure&) = delete;
    SaveFailure& operator=(const SaveFailure&) = delete;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// A real second process appends text and a line break to the file, as the system's shell
// writes them; returns what it appended.
std::string appendAsAnotherProgram(const QString& path, std::string_view text);
