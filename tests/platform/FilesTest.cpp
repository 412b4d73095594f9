// Files replaced in one rename and made private: what a kill between the
// write and the rename leaves, what a reader sees meanwhile, the modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// A folder for one test under the system's temporary folder, removed with everything in it at the
// end of the scope, so also after a failed ASSERT returns early. create_directories accepts a
// folder that already exists, so the random number in the name is what keeps two runs apart.
struct Folder {
    Folder() {
        path = fs::temp_directory_path() / ("kvd-files-" + std::to_string(std::random_device()()));
        fs::create_directories(path);
    }
    ~Folder() {
        // With an error code remove_all reports a file system error instead of throwing it; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A file that cannot be opened reads as empty text, so a missing and an empty file look alike
// here. Binary mode keeps line ends as they are on disk.
std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory iterator gives no fixed order. It does not descend: a folder counts
// as one name, whatever is in it.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the hook saw: the file still whole with its old text, beside one
// temporary file named for it that already holds the new text.
struct AtRename {
    std::string path, oldText, temporaryName, temporaryText;
};
// A plain function used as the hook has no other way to hand back what it saw.
AtRename g_atRename;

// Called from within ReplaceFileText. It takes any name other than the target's for the temporary
// file, so the folder must hold nothing else; with several such names the last one visited would
// be kept.
void LookBeforeRename(const std::string& path, const std::string&) {
    g_atRename.path = path;
    g_atRename.oldText = Text(path);
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        if (e.path().filename().string() != fs::path(path).filename().string()) {
            g_atRename.temporaryName = e.path().filename().string();
            g_atRename.temporaryText = Text(e.path());
        }
}

}  // namespace

TEST(ReplaceFileTextTest, TheOldFileStaysWholeUntilTheNewOneIsRenamedOverIt) {
    Folder folder;
    const std::string path = (folder.path / "00004712.json").string();
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileText(path, "old", error)) << error;
    // Set only after the first write, so that the record is of the second one, and taken off
    // before the ASSERT below can leave the test with the hook still in place.
    platform::SetBeforeRenameHook(LookBeforeRename);
    const bool replaced = platform::ReplaceFileText(path, "new", error);
    platform::SetBeforeRenameHook(nullptr);
    ASSERT_TRUE(replaced) << error;
    EXPECT_EQ(g_atRename.oldText, "old") << "removed or changed before the rename";
    EXPECT_EQ(g_atRename.temporaryText, "new");
    EXPECT_EQ(platform::ReplacedName(g_atRename.temporaryName), "00004712.json")
        << g_atRename.temporaryName;
    EXPECT_EQ(Text(path), "new");
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"00004712.json"});
}

TEST(ReplaceFileTextTest, AFailureLeavesNothingBehind) {
    Folder folder;
    std::string error;
    // The parent "gone" does not exist, and the list of names at the end shows that the failed
    // call did not make it either.
    const fs::path missing = folder.path / "gone" / "x.json";
    EXPECT_FALSE(platform::ReplaceFileText(missing.string(), "text", error));
    EXPECT_FALSE(error.empty());
    // A folder where the file should be: the rename fails, the temporary goes.
    fs::create_directories(folder.path / "x.json" / "inside");
    // Emptied so that the message of the first failure cannot pass for one of the second.
    error.clear();
    EXPECT_FALSE(platform::ReplaceFileText((folder.path / "x.json").string(), "text", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"x.json"});
}

TEST(ReplaceFileTextTest, TemporaryNamesAreRecognised) {
    struct Case {
        const char* file;
        const char* replaced;  // "": no temporary file's name
    };
    // A temporary name is a dot, the target's name, ".tmp-" and six more characters. In the first
    // case dropping the leading dot and the last 11 characters, ".tmp-a1B2c3", leaves
    // "00004712.json".
    const Case cases[] = {
        {".00004712.json.tmp-a1B2c3", "00004712.json"},
        {".a%2Fb-20261216T070102123Z.json.tmp-XXXXXX", "a%2Fb-20261216T070102123Z.json"},
        {"00004712.json", ""},
        {".00004712.json.tmp-a1B2c", ""},    // one short
        {"00004712.json.tmp-a1B2c3", ""},    // no leading dot
        {"..tmp-a1B2c3", ""},                // no name
        {"00004712jR2xQz", ""},              // an older writer's name
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ReplacedName(c.file), c.replaced) << c.file;
    // Ties the two directions together: the prefix plus six characters must be recognised, so a
    // change to the shape of the names has to be made in both functions.
    EXPECT_EQ(platform::ReplacedName(platform::TemporaryPrefix("h.jsonl") + "abcdef"), "h.jsonl");
}

#ifndef _WIN32
namespace {
// lstat gives the mode of a link itself, not of its target. The mask 07777 keeps the sticky bit in
// the result; a path that cannot be read gives 0, which no check expects.
unsigned ModeOf(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}
}  // namespace

TEST(MakePrivateTest, TakesTheGroupsAndTheOthersAccessOnly) {
    Folder folder;
    const std::string path = (folder.path / "f.json").string();
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileText(path, "x", error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u) << "a new file is the user's alone";

    struct Case {
        const char* name;
        bool folder;
        unsigned before, after;
    };
    // Access is taken away, never added: 0444 becomes 0400, not 0600. The sticky folder, 01777, is
    // the exception and keeps its whole mode.
    const Case cases[] = {
        {"data", true, 0755, 0700},     {"open", true, 0777, 0700},
        {"shared", true, 01777, 01777}, {"log", false, 0644, 0600},
        {"readonly", false, 0444, 0400}, {"already", false, 0600, 0600},
    };
    for (const Case& c : cases) {
        const fs::path p = folder.path / c.name;
        if (c.folder)
            fs::create_directory(p);
        else
            std::ofstream(p) << "x";
        // Set explicitly because the umask cuts the mode at creation: with 022 a folder asked for
        // as 0777 gets 0755. It comes after the writing, which a mode of 0444 could prevent.
        ASSERT_EQ(0, chmod(p.c_str(), c.before));
        EXPECT_TRUE(platform::MakePrivate(p.string())) << c.name;
        EXPECT_EQ(ModeOf(p), c.after) << c.name;
    }
    // A link is left as it is, and so is what it points to.
    const fs::path link = folder.path / "link";
    fs::create_symlink(folder.path / "open", link);
    // The loop left this folder at 0700, where a change made through the link would not show; at
    // 0755 it would.
    ASSERT_EQ(0, chmod((folder.path / "open").c_str(), 0755));
    EXPECT_TRUE(platform::MakePrivate(link.string()));
    EXPECT_EQ(ModeOf(folder.path / "open"), 0755u);
    EXPECT_FALSE(platform::MakePrivate((folder.path / "missing").string()));
}
#endif
