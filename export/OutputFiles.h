#ifndef TESSVANE_OUTPUT_FILES_H
#define TESSVANE_OUTPUT_FILES_H

#include <cstdio>
#include <string>
#include <vector>

// The files of one export (a model and the files beside it), each written
// under a temporary name in its final folder and put into place only when all
// of them are complete, so that no reader ever sees a partial file and a
// failure leaves nothing behind.
//
// The set is put into place as one: each new file is exchanged with the old
// one (renameat2 RENAME_EXCHANGE), which is removed only once every file is
// in place, and put back when one of them cannot be; the folder is locked
// meanwhile, so that two programs writing the same set never leave a mix of
// their files. A file named through a symbolic link is written where the
// link points (target()), and so are the files beside it. Temporary files
// are locked while they are written, and those a killed run left (its own
// name for them, older than this run, unlocked) are removed when the same
// file is written again.
//
// The first failure is kept (file name and errno); later ones are ignored.
class OutputFiles {
public:
    OutputFiles() {}
    ~OutputFiles(); // removes every temporary file not committed
    OutputFiles(const OutputFiles &) = delete;
    OutputFiles &operator=(const OutputFiles &) = delete;

    // The open file standing for `finalName`: the one created before for that
    // name, else a new temporary file beside it. NULL after a failure.
    FILE *open(const std::string &finalName);

    // A scratch file in the folder of `finalName`, already unlinked: it
    // disappears when closed. NULL after a failure.
    FILE *scratch(const std::string &finalName);

    // Records a failure of `finalName` with the errno value `error`
    void fail(const std::string &finalName, int error);
    bool failed() const { return failedErrno != 0; }
    const std::string &failure() const { return failedName; }
    int failureErrno() const { return failedErrno; }

    // Closes every file and puts all into place; false (and everything
    // removed, the old files as they were) when a file failed to be written,
    // closed or put into place.
    bool commit();

    // The file written for `finalName`: where a symbolic link points, else
    // the name itself. The files beside a model are named after it.
    static std::string target(const std::string &finalName);

private:
    struct Entry {
        std::string finalName, tempName;
        FILE *file;
        int lockFd; // holds the temporary file's lock
        // How the file was put into place, and the old file's name meanwhile
        enum How { WAITING, NEW, EXCHANGED, KEPT, REPLACED } how = WAITING;
        std::string oldName;
    };
    std::vector<Entry> entries;
    std::string failedName;
    int failedErrno = 0;

    void placeAll();
    void place(Entry &entry);
    void putBack(Entry &entry);
    void discard();
};

#endif
