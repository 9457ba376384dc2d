/*
 * Resolves a path by hand, keeping a descriptor for the current folder and a queue of names still
 * to walk. A link's target is put at the front of that queue, so links and plain folders go
 * through the same loop. Once a link has been followed, lastLink is set and each folder entered by
 * name must pass isSafeFolder. The walk ends with the last name unopened, beside its folder's
 * descriptor.
 */
#include "SafePath_linux.h"

#include "Outcomes.h"

#include <cerrno>
#include <deque>

#include <fcntl.h>

namespace velmora::files::posix {

namespace {

// A folder that no one but the administrator or this program's user can change.
bool isSafeFolder(const struct stat& st) {
    // The sticky bit makes no difference: a folder of mode 1777 is refused even when root owns it,
    // and so is 0775, while root's 0755 passes.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Empty names and "." are dropped, so "/etc//./hosts" gives etc, hosts. ".." is kept, because its
// meaning depends on the folder reached by then, which only the walk knows.
std::deque<std::string> namesOf(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return names;
}

} // namespace

bool locate(const std::string& path, Location& out, FileOutcome& problem) {
    std::deque<std::string> names = namesOf(path);
    if (names.empty()) {
        problem = failed(path.empty() ? ENOENT : EISDIR, path);
        return false;
    }
    const bool absolute = path.starts_with('/');
    Fd folder(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string folderPath = absolute ? "/" : ".";
    std::string lastLink;
    std::string finalName;
    int links = 0;
    while (!names.empty()) {
        std::string name = std::move(names.front());
        names.pop_front();
        // Covers both the first open and the reopening of "/" after an absolute link.
        if (!folder) {
            problem = failed(errno, path);
            return false;
        }
        struct stat st {};
        if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only the last name may be missing; a missing folder on the way is an error.
            if (errno == ENOENT && names.empty()) {
                finalName = std::move(name); // a missing file, which a save may create
                break;
            }
            problem = failed(errno, path);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            // The folder holding the link is checked before the link is read, since whoever can
            // write there could replace the link.
            struct stat folderStat {};
            if (fstat(folder.get(), &folderStat) != 0 || !isSafeFolder(folderStat)) {
                problem = outcome(FileStatus::UnsafePath);
                problem.link = joined(folderPath, name);
                problem.folder = folderPath;
                return false;
            }
            // Ends loops such as a link to itself: 40 links are followed, the 41st fails.
            if (++links > 40) {
                problem = failed(ELOOP, path);
                return false;
            }
            std::string target(4096, '\0');
            const ssize_t n =
                readlinkat(folder.get(), name.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                problem = failed(errno, path);
                return false;
            }
            target.resize(static_cast<std::size_t>(n));
            lastLink = joined(folderPath, name);
            std::deque<std::string> more = namesOf(target);
            // The target's names go before those left over: with link pointing to x/y, the path
            // link/c continues as x, y, c. A relative target goes on from the link's own folder,
            // which is still open.
            names.insert(names.begin(), more.begin(), more.end());
            if (target.starts_with('/')) {
                folder = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                folderPath.assign(1, '/'); // = "/" draws a wrong overlap warning from GCC 12
            }
            // The target was "/" or "." with nothing after it, so the path names a folder and
            // there is no file name to return.
            if (names.empty()) {
                problem = failed(EISDIR, path);
                return false;
            }
            continue;
        }
        if (names.empty()) {
            finalName = std::move(name);
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            problem = failed(ENOTDIR, path);
            return false;
        }
        // O_NOFOLLOW makes this fail if the name was swapped for a link after the fstatat above.
        Fd next(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            problem = failed(errno, path);
            return false;
        }
        struct stat nextStat {};
        // The opened descriptor is examined rather than the earlier st, so the folder checked is
        // the one entered. Before any link, folders are entered without this check.
        if (!lastLink.empty() && (fstat(next.get(), &nextStat) != 0 || !isSafeFolder(nextStat))) {
            problem = outcome(FileStatus::UnsafePath);
            problem.link = lastLink;
            problem.folder = joined(folderPath, name);
            return false;
        }
        folder = std::move(next);
        folderPath = joined(folderPath, name);
    }
    // The result is filled in only on success; on each failure out stays untouched and problem
    // tells why.
    out.folder = std::move(folder);
    out.folderPath = std::move(folderPath);
    out.name = std::move(finalName);
    return true;
}

} // namespace velmora::files::posix
