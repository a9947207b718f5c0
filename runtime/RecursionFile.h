#ifndef TESSVANE_RECURSION_FILE_H
#define TESSVANE_RECURSION_FILE_H

#include <Inventor/nodes/SoFile.h>
#include <Inventor/nodes/SoSubNode.h>
#include <string>
#include <vector>

// The node read for every "File" in a scene once initRecursionClasses has run
// (it overrides the toolkit's type). It reads as the toolkit's File does, but
// files included by files may nest only maxNesting deep (a file that includes
// itself, directly or through others, would otherwise be read until the stack
// overflows), and the named file must pass SceneFileCheck, its braces nesting
// no deeper than allowed counting those of the files including it. A scene
// may read at most maxFiles files through its File nodes: each read checks,
// opens and reads its file anew (some 25 microseconds for a small one), and
// the viewer watches every file read. Each failure is reported and fails the
// read of the scene. It is written as a plain File.
class RecursionFile : public SoFile {
    SO_NODE_HEADER(RecursionFile);

public:
    enum { maxNesting = 32, maxFiles = 10000 };

    static void initClass();
    RecursionFile();

    virtual const char *getFileFormatName() const;

    // The files File nodes opened since the last forgetIncluded, in order
    static const std::vector<std::string> &getIncluded() { return includedFiles; }
    static void forgetIncluded() { includedFiles.clear(); }

protected:
    virtual SbBool readInstance(SoInput *in, unsigned short flags);

private:
    virtual ~RecursionFile();

    static int nesting;           // File nodes now being read, one inside the other
    static long enclosingNesting; // how deep the files now being read nest braces
    static std::vector<std::string> includedFiles; // files opened, as getIncluded gives them
};

#endif
