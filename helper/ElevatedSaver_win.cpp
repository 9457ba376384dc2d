// Windows elevates the whole program through its manifest: a window without the rights was
// started without them, and no helper can add them later.
#include "ElevatedSaver.h"

#include <utility>

namespace velmora::helper {

namespace {

std::vector<std::string>& command() {
    static std::vector<std::string> instance;
    return instance;
}

} // namespace

ElevatedSaver::ElevatedSaver(std::vector<std::string> command) : command_(std::move(command)) {}

ElevatedSaver::~ElevatedSaver() = default;

// Failed without a path: the window then shows the direct save's own reason.
files::FileOutcome ElevatedSaver::save(const files::FileState&, const files::ChunkSource&,
                                       const std::function<void()>&) {
    return files::FileOutcome{};
}

files::FileOutcome ElevatedSaver::recover(const std::function<void()>&) {
    return files::FileOutcome{};
}

std::vector<std::string> elevatedSaveCommand() {
    return command();
}

void setElevatedSaveCommand(std::vector<std::string> replacement) {
    command() = std::move(replacement);
}

} // namespace velmora::helper
