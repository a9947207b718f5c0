#include "export/OutputFiles.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

void removeLiveTemporaries(int signal) {
    for (int i = 0; i < maxLive; i++)
        if (liveUsed[i])
            unlink(liveNames[i]);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Installed once, and only for signals nobody else handles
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
} // namespace

// A name beside `finalName` (same folder, so the rename cannot cross file
// systems), hidden and recognisable.
static std::string temporaryPattern(const std::string &finalName) {
    std::string::size_type slash = finalName.rfind('/');
    std::string folder = slash == std::string::npos ? "" : finalName.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalName : finalName.substr(slash + 1);
    return folder + "." + base + ".tessvane-XXXXXX";
}

// The name the rename must replace: a symbolic link's target, so that a
// link to the output stays a link to it
static std::string resolved(const std::string &finalName) {
    struct stat status;
    if (lstat(finalName.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        char path[PATH_MAX];
        if (realpath(finalName.c_str(), path) != NULL)
            return path;
    }
    return finalName;
}

// Creates a temporary file from `pattern` with the permissions a new file
// gets (mkstemp gives 0600)
static FILE *createTemporary(std::string &pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return NULL;
    pattern = name.data();
    addLive(pattern);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE *file = fdopen(fd, "w+b");
    if (file == NULL) {
        int error = errno;
        close(fd);
        unlink(pattern.c_str());
        removeLive(pattern);
        errno = error;
    }
    return file;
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
    std::string target = resolved(finalName);
    std::string temp = temporaryPattern(target);
    FILE *file = createTemporary(temp);
    if (file == NULL) {
        fail(finalName, errno);
        return NULL;
    }
    entries.push_back({finalName, temp, file});
    return file;
}

FILE *OutputFiles::scratch(const std::string &finalName) {
    if (failed())
        return NULL;
    std::string temp = temporaryPattern(resolved(finalName));
    FILE *file = createTemporary(temp);
    if (file == NULL) {
        fail(finalName, errno);
        return NULL;
    }
    unlink(temp.c_str());
    removeLive(temp);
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
    size_t renamed = 0;
    for (; renamed < entries.size() && !failed(); renamed++) {
        Entry &entry = entries[renamed];
        if (rename(entry.tempName.c_str(), resolved(entry.finalName).c_str()) != 0)
            fail(entry.finalName, errno);
        else {
            removeLive(entry.tempName);
            entry.tempName.clear();
        }
    }
    if (failed()) {
        // The files already in place belong to a set that is not complete
        for (size_t i = 0; i + 1 < renamed; i++)
            unlink(resolved(entries[i].finalName).c_str());
        discard();
        return false;
    }
    entries.clear();
    return true;
}

void OutputFiles::discard() {
    for (Entry &entry : entries) {
        if (entry.file != NULL)
            fclose(entry.file);
        if (!entry.tempName.empty()) {
            unlink(entry.tempName.c_str());
            removeLive(entry.tempName);
        }
    }
    entries.clear();
}
