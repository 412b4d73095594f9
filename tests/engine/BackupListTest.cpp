// The backups as the lists show them: both kinds of every serial, newest
// first, each with what it was taken before and whether it may be restored.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "engine/BackupList.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using namespace engine_test;

// Plants backup files under chosen names in the data folder, lists them with ListBackups and
// compares the entries, in order, with a table. Taken fills in what a backup says it preceded;
// Write adds the model and settings and puts it on disk. Neither sets a serial or a time, so those
// the test expects can only come from the file names.
class BackupListTest : public DataFolderTest {
protected:
    // A backup of the kvd01 serial under name, whole or with a setting less.
    void Write(const std::string& name, SettingsBackup b, bool whole = true) {
        b.model = "kvd01";
        b.productId = 4;
        b.settings = WholeSnapshot(4);
        // Dropping one id's values leaves a file that still parses but counts as incomplete.
        if (!whole) b.settings.values.erase(b.settings.values.begin());
        fs::create_directories(folder / "backups");
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before it is listed.
        std::ofstream(folder / "backups" / name) << BackupToText(b);
    }
    static SettingsBackup Taken(const char* kind, const char* image, const char* restoring = "") {
        SettingsBackup b;
        b.takenBefore = kind;
        b.image = image;
        b.restoring = restoring;
        return b;
    }
};

TEST_F(BackupListTest, NewestFirstWithWhatEachWasTakenBefore) {
    const char* const restored = "00001111-20261216T070102123Z.json";
    Write(restored, Taken(kTakenBeforeUpdate, kImage));
    Write("00001111-20261217T070102123Z-before-restore.json",
          Taken(kTakenBeforeRestore, "", restored));
    Write("00002222-20261218T070102123Z.json", Taken(kTakenBeforeSave, ""), false);
    // Files of an older version, which did not say.
    Write("00001111-20261215T070102123Z.json", Taken("", kImage));
    // With no kind inside, only the suffix of the name is left to yield "a restore".
    Write("00001111-20261214T070102123Z-before-restore.json", Taken("", ""));
    // The serial has a dash of its own, so the name must split before the stamp, giving "a-b".
    Write("a-b-20261213T070102123Z.json", Taken("", ""));
    // No backups: other names, and a file that is no backup.
    Write("kitchen.json", Taken("", ""));
    // Seven digits are no full stamp, so this one stays out of the list.
    Write("00001111-2026121.json", Taken("", ""));
    // The name fits, so this cut JSON is still listed, first by its stamp, but as unreadable and
    // not whole.
    std::ofstream(folder / "backups" / "00001111-20261219T070102123Z.json") << "{\"format\"";

    const std::vector<ListedBackup> all = ListBackups(timing.dataFolder, "");
    const struct {
        const char* serial;
        const char* stamp;
        bool whole;
        const char* takenBefore;
    } expected[] = {
        {"00001111", "20261219T070102123Z", false, ""},
        {"00002222", "20261218T070102123Z", false, "a save"},
        {"00001111", "20261217T070102123Z", true,
         "the restore of 00001111-20261216T070102123Z.json"},
        {"00001111", "20261216T070102123Z", true, "the update to 01.047"},
        {"00001111", "20261215T070102123Z", true, "the update to 01.047"},
        {"00001111", "20261214T070102123Z", true, "a restore"},
        {"a-b", "20261213T070102123Z", true, ""},
    };
    // Must stop the test on a mismatch, as the loop runs to all.size() and would index past the
    // table.
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(expected[i].stamp);
        EXPECT_EQ(all[i].serial, expected[i].serial);
        EXPECT_EQ(all[i].stamp, expected[i].stamp);
        EXPECT_EQ(all[i].whole, expected[i].whole) << all[i].problem;
        EXPECT_EQ(TakenBeforeText(all[i]), expected[i].takenBefore);
    }
    EXPECT_FALSE(all[0].readable);
    EXPECT_EQ(BackupTime(all[0]), "2026-12-19T07:01:02Z") << "the time of its name";
    EXPECT_NE(all[1].problem.find("incomplete"), std::string::npos) << all[1].problem;

    const std::vector<ListedBackup> one = ListBackups(timing.dataFolder, "00002222");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].path, BackupFolder(timing.dataFolder) + wxFileName::GetPathSeparator() +
                               "00002222-20261218T070102123Z.json");
    // A missing data folder gives an empty list.
    EXPECT_TRUE(ListBackups(timing.dataFolder + "/none", "").empty());
}

}  // namespace
