// Every scene in examples/ loads without a report and draws the number of
// shapes its header comment states.
#include "TestScenes.h"
#include "runtime/Recursion.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// The count in the header line "# Shapes drawn: N", or -1.
int statedShapes(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string s = text.str();
    if (!std::regex_search(s, m, std::regex("# Shapes drawn: ([0-9]+)")))
        return -1;
    return std::stoi(m[1]);
}

TEST(Examples, LoadWithoutReportAndDrawTheShapesTheirHeaderStates) {
    std::vector<std::string> files = exampleFiles();
    EXPECT_GE(files.size(), 8u);
    for (const std::string &file : files) {
        int stated = statedShapes(file);
        EXPECT_GT(stated, 0) << file << " states no shape count";
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        SoSeparator *root = loadRecursionFile(file.c_str());
        std::string report =
            testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        ASSERT_NE(root, nullptr) << file;
        EXPECT_EQ(report, "") << file;
        EXPECT_EQ((int)shapeMatrices(root, SoShape::getClassTypeId()).size(), stated) << file;
        releaseRecursionScene(root);
    }
}

// A library caller writes a loaded (wired) scene in the toolkit's binary
// format: the file loads again, without a report, to a scene that writes
// the same ASCII form and draws the same shapes in the same places.
TEST(Examples, WrittenInTheBinaryFormLoadBackToTheSameScene) {
    for (const std::string &file : exampleFiles()) {
        SoSeparator *root = loadRecursionFile(file.c_str());
        ASSERT_NE(root, nullptr) << file;
        std::string ascii = writeScene(root);
        srand48(1); // the same draws for a scene that draws from the running sequence
        std::vector<SbMatrix> shapes = shapeMatrices(root, SoShape::getClassTypeId());
        std::string binary = writeBinaryScene(root);
        releaseRecursionScene(root);

        char name[] = "/tmp/tessvane-binary-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, binary.data(), binary.size()), (ssize_t)binary.size());
        close(fd);
        testing::internal::CaptureStderr();
        SoSeparator *again = loadRecursionFile(name);
        std::string report = testing::internal::GetCapturedStderr();
        unlink(name);
        ASSERT_NE(again, nullptr) << file << "\n" << report;
        EXPECT_EQ(report, "") << file;
        EXPECT_EQ(writeScene(again), ascii) << file;
        srand48(1);
        std::vector<SbMatrix> shapesAgain = shapeMatrices(again, SoShape::getClassTypeId());
        ASSERT_EQ(shapesAgain.size(), shapes.size()) << file;
        for (size_t i = 0; i < shapes.size(); i++)
            EXPECT_TRUE(shapesAgain[i].equals(shapes[i], 1e-6f)) << file << " shape " << i;
        releaseRecursionScene(again);
    }
}

// The same file cut short anywhere after its header line is refused before
// it is read, and named as cut short; the whole file loads.
TEST(Examples, CutShortInTheBinaryFormAreNamedTruncated) {
    SoSeparator *root = loadRecursionFile(dataFile("five_levels.iv").c_str());
    ASSERT_NE(root, nullptr);
    std::string binary = writeBinaryScene(root);
    releaseRecursionScene(root);
    std::vector<size_t> lengths; // cuts after the header line, then the whole file
    for (size_t length = binary.find('\n') + 2; length < binary.size(); length += 5)
        lengths.push_back(length);
    lengths.push_back(binary.size());
    for (size_t length : lengths) {
        bool whole = length == binary.size();
        char name[] = "/tmp/tessvane-cut-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, binary.data(), length), (ssize_t)length);
        close(fd);
        testing::internal::CaptureStderr();
        SoSeparator *cut = loadRecursionFile(name);
        std::string report = testing::internal::GetCapturedStderr();
        unlink(name);
        EXPECT_EQ(cut != nullptr, whole) << length << " of " << binary.size() << "\n" << report;
        EXPECT_EQ(report.find(std::string(name) +
                              ": this file in the binary format ends in the middle of a node: "
                              "it was cut short (truncated)") != std::string::npos,
                  !whole)
            << length << " of " << binary.size() << "\n"
            << report;
        if (cut != nullptr)
            releaseRecursionScene(cut);
    }
}

} // namespace
