#ifndef TESSVANE_OUTPUT_FILES_H
#define TESSVANE_OUTPUT_FILES_H

#include <cstdio>
#include <string>
#include <vector>

// The files of one export (a model and the files beside it), each written
// under a temporary name in its final folder and renamed into place only
// when all of them are complete, so that no reader ever sees a partial file
// and a failure leaves nothing behind.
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

    // Closes every file and renames each into place; false (and everything
    // removed) when a file failed to be written or closed or renamed.
    bool commit();

private:
    struct Entry {
        std::string finalName, tempName;
        FILE *file;
    };
    std::vector<Entry> entries;
    std::string failedName;
    int failedErrno = 0;

    void discard();
};

#endif
