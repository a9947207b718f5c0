/*
 * Gives the runtime tests scenes built from text, their written forms, and values gathered along a
 * traversal. Text scenes get the ASCII file header prepended, then either pass through a temporary
 * file into loadRecursionFile or are read from memory with SoDB::readAll. Writing runs a
 * SoWriteAction into a growable malloc'd buffer that is copied into a string. Traversal helpers
 * add a pre-callback for one shape type to a SoCallbackAction and collect one entry per shape
 * reached.
 */
#include "TestScenes.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoSeparator.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/Recursion.h"

// mkstemp rewrites the X's in place, so `name` ends up holding the created file's path. A failed
// open or short write only fails the current test, and the name is still returned.
std::string writeTempScene(const std::string &text) {
    char name[] = "/tmp/tessvane-test-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::string full = "#Inventor V2.1 ascii\n\n" + text;
    EXPECT_EQ(write(fd, full.data(), full.size()), (ssize_t)full.size());
    close(fd);
    return name;
}

SoSeparator *loadSceneText(const std::string &text) {
    std::string name = writeTempScene(text);
    SoSeparator *root = loadRecursionFile(name.c_str());
    // The file is removed as soon as it has been read; the returned root alone keeps the scene.
    unlink(name.c_str());
    return root;
}

SoSeparator *readSceneText(const std::string &text) {
    return readSceneBytes("#Inventor V2.1 ascii\n\n" + text);
}

// Passed to SoOutput as its reallocation function, so the 1024-byte starting buffer grows as far
// as the write needs.
static void *growBuffer(void *ptr, size_t size) {
    return realloc(ptr, size);
}

static std::string writeToBuffer(SoNode *node, bool binary) {
    SoWriteAction wa;
    SoOutput *out = wa.getOutput();
    out->setBinary(binary);
    out->setBuffer(malloc(1024), 1024, growBuffer);
    wa.apply(node);
    void *buf;
    size_t size;
    // Yields the buffer and the byte count written; the string copies them before the buffer is
    // freed.
    out->getBuffer(buf, size);
    std::string text(static_cast<char *>(buf), size);
    free(buf);
    return text;
}

std::string writeBinaryScene(SoNode *node) {
    return writeToBuffer(node, true);
}

SoSeparator *readSceneBytes(const std::string &bytes) {
    SoInput in;
    // The input reads straight from the string's storage, which stays valid because readAll
    // finishes before this function returns.
    in.setBuffer((void *)bytes.data(), bytes.size());
    SoSeparator *root = SoDB::readAll(&in);
    if (root)
        root->ref();
    return root;
}

std::string writeScene(SoNode *node) {
    std::string text = writeToBuffer(node, false);
    // Drop the file header line and the blank line after it.
    const std::string header = "#Inventor V2.1 ascii\n\n";
    if (text.compare(0, header.size(), header) == 0)
        text.erase(0, header.size());
    return text;
}

std::string dataFile(const char *name) {
    return std::string(TESSVANE_TEST_DATA) + "/" + name;
}

static SoCallbackAction::Response recordMatrix(void *data, SoCallbackAction *action,
                                               const SoNode *) {
    static_cast<std::vector<SbMatrix> *>(data)->push_back(action->getModelMatrix());
    return SoCallbackAction::CONTINUE;
}

std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(TESSVANE_EXAMPLES))
        if (entry.path().extension() == ".iv")
            files.push_back(entry.path().string());
    // directory_iterator gives no defined order; sorting keeps test order stable across runs.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<float> valuesAtShapes(SoNode *root, SoType type, const char *var) {
    struct Ctx {
        const char *var;
        std::vector<float> values;
    } ctx{var, {}};
    SoCallbackAction ca;
    ca.addPreCallback(
        type,
        [](void *data, SoCallbackAction *, const SoNode *) {
            auto *c = static_cast<Ctx *>(data);
            // Reads the global field when the traversal reaches this shape, so each entry is the
            // value held at that point.
            c->values.push_back(scalarVariable(c->var));
            return SoCallbackAction::CONTINUE;
        },
        &ctx);
    ca.apply(root);
    return ctx.values;
}

std::vector<SbMatrix> shapeMatrices(SoNode *root, SoType type) {
    std::vector<SbMatrix> matrices;
    SoCallbackAction ca;
    ca.addPreCallback(type, recordMatrix, &matrices);
    ca.apply(root);
    return matrices;
}

float scalarVariable(const char *name) {
    SoField *f = SoDB::getGlobalField(name);
    EXPECT_TRUE(f && f->getTypeId() == SoSFFloat::getClassTypeId()) << name;
    // An absent field yields NAN, which compares unequal to any expected number.
    return f ? static_cast<SoSFFloat *>(f)->getValue() : NAN;
}

SbVec3f vectorVariable(const char *name) {
    SoField *f = SoDB::getGlobalField(name);
    EXPECT_TRUE(f && f->getTypeId() == SoSFVec3f::getClassTypeId()) << name;
    return f ? static_cast<SoSFVec3f *>(f)->getValue() : SbVec3f(NAN, NAN, NAN);
}
