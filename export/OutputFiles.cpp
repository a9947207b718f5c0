#include "export/OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The temporary files not yet renamed into place or removed. A signal that
// ends the program (interrupt, termination, hang-up) removes them first, so
// that a killed run leaves no hidden partial file behind. Only plain arrays
// here: the signal handler may touch nothing else.
namespace {
const int maxLive = 32;
char liveNames[maxLive][PATH_MAX];
volatile sig_atomic_t liveUsed[maxLive];
const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// While files are put into place, a temporary name may hold a user's old
// file: an ending signal then waits until they are placed or put back
volatile sig_atomic_t placing = 0, pendingSignal = 0;

void removeLiveTemporaries(int signal) {
    if (placing) {
        pendingSignal = signal;
        return;
    }
    for (int i = 0; i < maxLive; i++)
        if (liveUsed[i])
            unlink(liveNames[i]);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Installed once, and only for signals nobody else handles. A write past the
// limit on file sizes (ulimit -f) would end the program by SIGXFSZ, without
// a word and with its temporary file left; ignored, the write fails with
// EFBIG, which is reported, and the temporary file is removed.
void catchEndingSignals() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal : endingSignals) {
        struct sigaction current;
        if (sigaction(signal, NULL, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = removeLiveTemporaries;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, NULL);
    }
    struct sigaction current;
    if (sigaction(SIGXFSZ, NULL, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
}

void addLive(const std::string &name) {
    catchEndingSignals();
    if (name.size() >= PATH_MAX)
        return;
    for (int i = 0; i < maxLive; i++)
        if (!liveUsed[i]) {
            memcpy(liveNames[i], name.c_str(), name.size() + 1);
            liveUsed[i] = 1;
            return;
        }
}

void removeLive(const std::string &name) {
    for (int i = 0; i < maxLive; i++)
        if (liveUsed[i] && name == liveNames[i])
            liveUsed[i] = 0;
}

// The time the files are put into place, during which an ending signal
// waits (see removeLiveTemporaries), on whichever thread it arrives
class SignalsHeld {
public:
    SignalsHeld() { placing = 1; }
    ~SignalsHeld() {
        placing = 0;
        if (pendingSignal != 0)
            raise(pendingSignal);
    }
};

// When this run began: a temporary file of ours older than that, which no
// program is writing, was left by a run that was killed.
const time_t runStart = time(NULL);

std::string folderOf(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *const temporaryMark = ".tessvane-";
const int temporaryRandom = 6; // the XXXXXX of mkstemp

// A name beside `target` (same folder, so the rename cannot cross file
// systems), hidden and recognisable.
std::string temporaryPattern(const std::string &target) {
    std::string folder = target.find('/') == std::string::npos ? "" : folderOf(target) + "/";
    return folder + "." + baseOf(target) + temporaryMark + std::string(temporaryRandom, 'X');
}

// Whether `entry` (a name in a folder) is a temporary name of ours for `base`
bool isTemporaryOf(const std::string &entry, const std::string &base) {
    std::string lead = "." + base + temporaryMark;
    if (entry.size() != lead.size() + temporaryRandom || entry.compare(0, lead.size(), lead) != 0)
        return false;
    for (size_t i = lead.size(); i < entry.size(); i++)
        if (!isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

// Removes the temporary files for `target` that runs killed before they
// could remove them (SIGKILL, a power cut): a plain file of ours under our
// name for it, older than this run, that no program holds locked (a run
// locks its temporary files while it writes them).
void removeStaleTemporaries(const std::string &target) {
    std::string folder = folderOf(target), base = baseOf(target);
    DIR *dir = opendir(folder.c_str());
    if (dir == NULL)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (!isTemporaryOf(entry->d_name, base))
            continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid() || status.st_mtime >= runStart)
            continue;
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// Creates a temporary file from `pattern` with the permissions a new file
// gets (mkstemp gives 0600), locked as long as `lockFd` is open
FILE *createTemporary(std::string &pattern, int &lockFd) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return NULL;
    flock(fd, LOCK_EX);
    pattern = name.data();
    addLive(pattern);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0); // holds the lock after the file is closed
    FILE *file = fdopen(fd, "w+b");
    if (file == NULL) {
        int error = errno;
        close(fd);
        if (lockFd >= 0)
            close(lockFd);
        lockFd = -1;
        unlink(pattern.c_str());
        removeLive(pattern);
        errno = error;
    }
    return file;
}

// The folders of one export's files, each locked while the export puts its
// files into place, so that two programs writing the same files never mix
// their sets. A lock held by another for more than ten seconds is not waited
// for longer (isHeld() is then false); a folder that cannot be opened or
// locked (a file system without locks) is written without one.
class FoldersLocked {
public:
    explicit FoldersLocked(std::vector<std::string> folders) {
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (const std::string &folder : folders) {
            int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue; // a folder that cannot be read: written without the lock
            fds.push_back(fd);
            int tries = 0;
            while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && ++tries < 1000)
                usleep(10000);
            held = held && tries < 1000;
        }
    }
    ~FoldersLocked() {
        for (int fd : fds)
            close(fd); // and the lock with it
    }
    bool isHeld() const { return held; }

private:
    std::vector<int> fds;
    bool held = true;
};

} // namespace

std::string OutputFiles::target(const std::string &finalName) {
    // A link is followed as writing through it would (also to a file not
    // there yet), up to the system's limit on links in a row
    std::string path = finalName;
    struct stat status;
    for (int hops = 0; hops < 40 && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
         hops++) {
        char link[PATH_MAX];
        ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
        if (length <= 0)
            break;
        link[length] = '\0';
        bool relative = link[0] != '/' && path.find('/') != std::string::npos;
        path = relative ? folderOf(path) + "/" + link : std::string(link);
    }
    return path;
}

OutputFiles::~OutputFiles() {
    discard();
}

FILE *OutputFiles::open(const std::string &finalName) {
    if (failed())
        return NULL;
    for (Entry &entry : entries)
        if (entry.finalName == finalName)
            return entry.file;
    if (finalName.empty()) { // names no file
        fail(finalName, ENOENT);
        return NULL;
    }
    // A folder cannot be replaced by a file: say so now, not after the work
    struct stat status;
    if (stat(finalName.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        fail(finalName, EISDIR);
        return NULL;
    }
    std::string place = target(finalName);
    removeStaleTemporaries(place);
    std::string temp = temporaryPattern(place);
    int lockFd = -1;
    FILE *file = createTemporary(temp, lockFd);
    if (file == NULL) {
        fail(finalName, errno);
        return NULL;
    }
    entries.push_back({finalName, temp, file, lockFd, Entry::WAITING, ""});
    return file;
}

FILE *OutputFiles::scratch(const std::string &finalName) {
    if (failed())
        return NULL;
    std::string temp = temporaryPattern(target(finalName));
    int lockFd = -1;
    FILE *file = createTemporary(temp, lockFd);
    if (file == NULL) {
        fail(finalName, errno);
        return NULL;
    }
    unlink(temp.c_str());
    removeLive(temp);
    if (lockFd >= 0)
        close(lockFd);
    return file;
}

void OutputFiles::fail(const std::string &finalName, int error) {
    if (failed())
        return;
    failedName = finalName;
    failedErrno = error != 0 ? error : EIO;
}

bool OutputFiles::commit() {
    for (Entry &entry : entries) {
        if (entry.file == NULL)
            continue;
        if (fflush(entry.file) != 0 || ferror(entry.file))
            fail(entry.finalName, errno);
        if (fclose(entry.file) != 0)
            fail(entry.finalName, errno);
        entry.file = NULL;
    }
    if (!failed())
        placeAll();
    if (failed()) {
        discard();
        return false;
    }
    discard(); // closes the locks; the temporary names are gone
    return true;
}

// Puts every file into place, or none: each new file is exchanged with the
// old one, which stays under the temporary name until all are in place (and
// is put back if one cannot be). A file system that cannot exchange keeps a
// second name of the old file instead.
void OutputFiles::placeAll() {
    std::vector<std::string> folders;
    for (const Entry &entry : entries)
        folders.push_back(folderOf(target(entry.finalName)));
    FoldersLocked locked(folders);
    if (!locked.isHeld()) {
        fail(entries.empty() ? "" : entries[0].finalName, EWOULDBLOCK);
        return;
    }
    SignalsHeld held;
    size_t placed = 0;
    for (; placed < entries.size() && !failed(); placed++)
        place(entries[placed]);
    if (failed()) {
        // The failed one was not placed; the ones before it go back
        for (size_t i = placed - 1; i-- > 0;)
            putBack(entries[i]);
        return;
    }
    for (Entry &entry : entries) {
        if (!entry.oldName.empty())
            unlink(entry.oldName.c_str()); // the old file, replaced
        removeLive(entry.tempName);
        entry.tempName.clear();
    }
}

void OutputFiles::place(Entry &entry) {
    std::string place = target(entry.finalName);
    struct stat status;
    if (lstat(place.c_str(), &status) != 0) { // nothing to keep
        if (rename(entry.tempName.c_str(), place.c_str()) != 0)
            fail(entry.finalName, errno);
        else
            entry.how = Entry::NEW;
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        fail(entry.finalName, EISDIR);
        return;
    }
    if (renameat2(AT_FDCWD, entry.tempName.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE) ==
        0) {
        entry.how = Entry::EXCHANGED;
        entry.oldName = entry.tempName;
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        fail(entry.finalName, errno);
        return;
    }
    // No exchange here: a second name keeps the old file (when the file
    // system has those), taken from a temporary name of ours
    std::string old = temporaryPattern(place);
    int lockFd = -1;
    if (FILE *reserved = createTemporary(old, lockFd)) {
        fclose(reserved);
        unlink(old.c_str());
        if (lockFd >= 0)
            close(lockFd);
        removeLive(old);
        if (link(place.c_str(), old.c_str()) == 0)
            entry.oldName = old;
    }
    if (rename(entry.tempName.c_str(), place.c_str()) != 0) {
        fail(entry.finalName, errno);
        if (!entry.oldName.empty())
            unlink(entry.oldName.c_str());
        entry.oldName.clear();
        return;
    }
    entry.how = entry.oldName.empty() ? Entry::REPLACED : Entry::KEPT;
}

void OutputFiles::putBack(Entry &entry) {
    std::string place = target(entry.finalName);
    switch (entry.how) {
    case Entry::EXCHANGED: // the new file goes back to the temporary name
        renameat2(AT_FDCWD, entry.tempName.c_str(), AT_FDCWD, place.c_str(), RENAME_EXCHANGE);
        break;
    case Entry::NEW:
        rename(place.c_str(), entry.tempName.c_str());
        break;
    case Entry::KEPT:
        rename(entry.oldName.c_str(), place.c_str());
        break;
    case Entry::REPLACED: // the old file is gone: the new one stays
    case Entry::WAITING:
        break;
    }
    entry.oldName.clear();
}

void OutputFiles::discard() {
    for (Entry &entry : entries) {
        if (entry.file != NULL)
            fclose(entry.file);
        if (!entry.tempName.empty()) {
            unlink(entry.tempName.c_str());
            removeLive(entry.tempName);
        }
        if (entry.lockFd >= 0)
            close(entry.lockFd);
    }
    entries.clear();
}
