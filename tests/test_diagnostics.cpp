// The report channel: how messages are formed and counted.
#include "TestScenes.h"
#include "diagnostics/Diagnostics.h"
#include "runtime/Recursion.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

TEST(Diagnostics, ToolkitReadErrorsNameTheFileAndLineFirst) {
    std::string file = writeTempScene("#Inventor V2.1 ascii\n\nSeparator { Frobnicator {} }\n");
    int before = Diagnostics::getNumReported();
    testing::internal::CaptureStderr();
    SoSeparator *root = loadRecursionFile(file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root, nullptr);
    // The toolkit's own line count, in the form compilers use.
    EXPECT_TRUE(std::regex_search(err, std::regex("^" + file +
                                                  ":[0-9]+: Unknown class "
                                                  "\"Frobnicator\"")))
        << err;
    EXPECT_EQ(err.find("Occurred at line"), std::string::npos) << err;
    EXPECT_GT(Diagnostics::getNumReported(), before);
}

TEST(Diagnostics, FormsAndCounts) {
    struct {
        void (*report)();
        const char *expected;
        int counted;
    } cases[] = {
        {[] { Diagnostics::error("no %s", "camera"); }, "tessvane: no camera\n", 1},
        {[] { Diagnostics::warning("dim"); }, "tessvane: warning: dim\n", 1},
        {[] { Diagnostics::errorAt("a.iv", 12, "bad"); }, "a.iv:12: bad\n", 1},
        {[] { Diagnostics::warningAt("a.iv", 0, "odd"); }, "a.iv: warning: odd\n", 1},
        // A place not known: the program's prefix, as without one
        {[] { Diagnostics::warningAt("", 7, "lost"); }, "tessvane: warning: lost\n", 1},
        {[] { Diagnostics::errorAt(NULL, 0, "gone"); }, "tessvane: gone\n", 1},
        {[] { Diagnostics::note("%d nodes...", 5); }, "tessvane: 5 nodes...\n", 0},
        // Control bytes from a scene or a file name never reach the terminal
        {[] { Diagnostics::errorAt("a\x1b[2J.iv", 3, "unknown field \"w\x1b]0;x\x07\""); },
         "a\\x1b[2J.iv:3: unknown field \"w\\x1b]0;x\\x07\"\n", 1},
        {[] { Diagnostics::warning("two\r\tlines\nkept"); },
         "tessvane: warning: two\\x0d\tlines\nkept\n", 1},
        {[] { RECURSION_CHECK(1 > 2, std::string("one is not more than two")); },
         "tessvane: one is not more than two (check failed: 1 > 2 at test_diagnostics.cpp:", 1},
    };
    for (const auto &c : cases) {
        int before = Diagnostics::getNumReported();
        testing::internal::CaptureStderr();
        c.report();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.expected, 0), 0u) << err;
        EXPECT_EQ(Diagnostics::getNumReported() - before, c.counted) << err;
    }
}

TEST(Diagnostics, ACheckThatHoldsReportsNothingAndBuildsNoDetail) {
    bool built = false;
    auto detail = [&] {
        built = true;
        return std::string("unused");
    };
    int before = Diagnostics::getNumReported();
    EXPECT_TRUE(RECURSION_CHECK(2 > 1, detail()));
    EXPECT_FALSE(built);
    EXPECT_EQ(Diagnostics::getNumReported(), before);
}

} // namespace

namespace {

// Reports about the runtime's nodes start with the file and line where the
// node was read, also in a file a File node brings in.
TEST(SceneLocations, ReportsAboutNodesStartWithTheirFileAndLine) {
    // writeTempScene puts the header and a blank line first: text line k is
    // file line k + 2.
    std::string included = writeTempScene("Separator {\n"
                                          "  RecursionScale { expression \"locSize3\" }\n"
                                          "}\n");
    std::string main =
        writeTempScene("Separator {\n"
                       "  RecursionCalculator { expression \"locV3=vec3f(1,2,3)\" }\n"
                       "\n"
                       "  DEF Draw RecursionRandom {\n"
                       "    expression \"locV3\"\n"
                       "  }\n"
                       "  RecursionTranslation { expression \"locNowhere3\" }\n"
                       "  File { name \"" +
                       included + "\" }\n}\n");
    testing::internal::CaptureStderr();
    SoSeparator *root = loadRecursionFile(main.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(root, nullptr) << err;
    for (const std::string &start :
         {main + ":6: RecursionRandom \"Draw\": variable \"locV3\" already exists as a vector",
          main + ":9: RecursionTranslation bound to variable \"locNowhere3\"",
          included + ":4: RecursionScale bound to variable \"locSize3\""})
        EXPECT_TRUE(err.compare(0, start.size(), start) == 0 ||
                    err.find("\n" + start) != std::string::npos)
            << start << "\n"
            << err;
    releaseRecursionScene(root);
}

} // namespace
