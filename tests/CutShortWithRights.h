// A save with the administrator's rights cut short while it copied the new content over the
// file, as a killed helper leaves it: the file half-copied, and the journal with the mark that a
// process without the rights looks for in the administrator's journal folder (Linux).
#pragma once

#include "HostsFile.h"

#include <csignal>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

// path must be one that is rewritten in place (hard-linked, say), and content more than one
// piece, so the copy ends between two. Call it with full rights. False when the save never
// got that far.
inline bool cutShortWithRights(const std::string& path, const std::string& adminJournals,
                               const std::string& content) {
    const pid_t child = fork();
    if (child == 0) {
        // The helper's own file layer, with its journals where the administrator keeps them.
        velmora::files::setJournalFolder(adminJournals);
        const velmora::files::FileOutcome seen =
            velmora::files::readHostsFile(path, {}, [](std::string_view) {});
        velmora::files::setSaveStepHook([](std::string_view step) {
            if (step == "copying")
                raise(SIGKILL);
        });
        bool given = false;
        velmora::files::saveHostsFile(path, seen.state, [&](std::string_view& chunk) {
            chunk = given ? std::string_view() : std::string_view(content);
            given = true;
            return !chunk.empty();
        });
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
