// The files of one export put into place as one set: a set either replaces
// every old file or leaves every one as it was, with no temporary file left.

#include "export/OutputFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A fresh folder, removed with what it holds
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/tessvane-output-files-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR *dir = opendir(path.c_str());
        while (struct dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
                found.push_back(entry->d_name);
        closedir(dir);
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string path;
};

void put(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

std::string contents(const std::string &path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Opens the pair and writes new contents into both
void writePair(OutputFiles &files, const Folder &folder) {
    for (const char *name : {"model.gltf", "model.bin"}) {
        FILE *file = files.open(folder / name);
        ASSERT_NE(file, nullptr);
        fputs("new", file);
    }
}

TEST(OutputFiles, ASetReplacesEveryOldFile) {
    Folder folder;
    put(folder / "model.gltf", "old model");
    put(folder / "model.bin", "old buffer");
    OutputFiles files;
    writePair(files, folder);
    EXPECT_TRUE(files.commit());
    EXPECT_EQ(contents(folder / "model.gltf"), "new");
    EXPECT_EQ(contents(folder / "model.bin"), "new");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"model.bin", "model.gltf"}));
}

TEST(OutputFiles, ASetThatCannotBePlacedWholeLeavesTheOldOne) {
    // The second file cannot be put into place (a folder took its name while
    // the set was written): the first, already placed, goes back
    Folder folder;
    put(folder / "model.gltf", "old model");
    OutputFiles files;
    writePair(files, folder);
    mkdir((folder / "model.bin").c_str(), 0755);
    put(folder / "model.bin/kept", "in the folder");
    EXPECT_FALSE(files.commit());
    EXPECT_EQ(files.failure(), folder / "model.bin");
    EXPECT_EQ(contents(folder / "model.gltf"), "old model");
    EXPECT_EQ(contents(folder / "model.bin/kept"), "in the folder");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"model.bin", "model.gltf"}));

    // Where there was no file before, none is left
    Folder empty;
    OutputFiles more;
    writePair(more, empty);
    mkdir((empty / "model.bin").c_str(), 0755);
    EXPECT_FALSE(more.commit());
    EXPECT_EQ(empty.names(), (std::vector<std::string>{"model.bin"}));
}

} // namespace
