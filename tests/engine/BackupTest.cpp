// Settings are never lost: a backup file before the burn, the settings read
// back and compared after the write-back, backup files that are refused when
// they do not fit.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/utils.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "tests/engine/EngineTestSupport.h"
#include "engine/UpdateJournal.h"

namespace {

using namespace engine_test;

class BackupTest : public DataFolderTest {};

// The workers of a box share one data folder and reach their backups at about
// the same time: each makes the folders, and one that another has just made is
// no failure (it was Code 73, "could not be saved", for a device left untouched).
TEST_F(BackupTest, FoldersMadeByManyAtOnce) {
    for (int round = 0; round < 20; ++round) {
        const wxString folder =
            timing.dataFolder + wxString::Format("/r%d/a/b/journal", round);
        constexpr int kMakers = 8;
        std::atomic<int> ready{0};
        std::atomic<int> made{0};
        std::vector<std::thread> makers;
        for (int i = 0; i < kMakers; ++i)
            makers.emplace_back([&] {
                ++ready;
                while (ready.load() < kMakers) std::this_thread::yield();
                if (MakePrivateFolder(folder)) ++made;
            });
        for (std::thread& t : makers) t.join();
        ASSERT_EQ(made.load(), kMakers) << "round " << round;
        EXPECT_TRUE(wxDir::Exists(folder));
    }
}

// A whole update: the backup holds what the device had, and the device ends
// with every setting it had, its name included.
TEST_F(BackupTest, UpdateWritesABackupAndKeepsEverySetting) {
    DevSim& dev = PlugRunning("00001111");
    nlohmann::json named = Answer(dev, "settings");
    named["3"] = "4b69746368656e000000000000000000";  // "Kitchen"
    ASSERT_EQ(dev.Control("settings-load " + named.dump()), "ok");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    const auto began = Recorder::Clock::now();
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Succeeded)
        << "code " << outcome.code << " " << recorder.advice;
    // What the verify costs beside the read and the whole update (short test
    // timings; bench/update measures with the device protocol's).
    RecordProperty("readSeconds", std::to_string(recorder.seconds[UpdateStage::Read]));
    RecordProperty("verifySeconds", std::to_string(recorder.seconds[UpdateStage::Verify]));
    RecordProperty("updateSeconds",
                   std::to_string(std::chrono::duration<double>(Recorder::Clock::now() - began)
                                      .count()));
    const nlohmann::json after = Answer(dev, "settings");
    ExpectSameSettings(before, after);
    const std::vector<wxString> files = Backups("00001111");
    ASSERT_EQ(files.size(), 1u);
    SettingsBackup backup;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(files[0], backup, error)) << error;
    EXPECT_EQ(backup.model, "kvd01");
    EXPECT_EQ(backup.productId, 4);
    EXPECT_EQ(backup.serial, "00001111");
    EXPECT_EQ(backup.firmware.substr(0, 16), kOldFirmware);
    EXPECT_EQ(backup.image, kImage);
    EXPECT_EQ(backup.takenBefore, kTakenBeforeUpdate);
    ASSERT_EQ(backup.settings.values.count(3), 1u);
    EXPECT_EQ(backup.settings.values[3][0][0], 'K');
    EXPECT_FALSE(backup.settings.marked.empty());
}

// A data folder that cannot be written: nothing is burnt. A read-only folder
// (when the tests do not run as root, who writes anyway) and a file where the
// backup folder should be.
TEST_F(BackupTest, UnwritableDataFolderStopsBeforeTheBurn) {
    DevSim& dev = PlugRunning("00001111");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ofstream(folder / "probe").good()) {
        fs::remove(folder / "probe");
        fs::permissions(folder, fs::perms::owner_all);
        std::ofstream(folder / "backups") << "in the way";
    }
    Recorder recorder;
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailBackupNotWritten);
    EXPECT_TRUE(recorder.advice.Contains("backup")) << recorder.advice;
    ExpectOldFirmware(dev);
    EXPECT_EQ(LinesReceived(dev), 0);
}

// A setting changed behind the program's back after the write-back is caught
// by the verify and named.
TEST_F(BackupTest, SettingChangedAfterTheWriteBackIsReportedById) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    ASSERT_TRUE(before.contains("5"));
    Recorder recorder;
    recorder.stageDone = [&](UpdateStage stage) {
        if (stage != UpdateStage::Write) return;
        nlohmann::json changed = Answer(dev, "settings");
        changed["5"] = before["5"].get<int>() == 1 ? 2 : 1;
        EXPECT_EQ(dev.Control("settings-load " + changed.dump()), "ok");
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailSettingsDiffer);
    EXPECT_TRUE(recorder.advice.Contains("(id/element): 5")) << recorder.advice;
    EXPECT_TRUE(recorder.advice.Contains("backup")) << recorder.advice;
}

// An update interrupted in the burn leaves the device in its boot loader; the
// boot-loader update brings its firmware back with blank settings, and the
// restore of the backup taken before the burn gives it back every setting.
TEST_F(BackupTest, RestoreAfterAnUpdateInterruptedInTheBurn) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    ASSERT_EQ(dev.Control("fault unplug-at-line 40"), "ok");
    Recorder recorder;
    timing.driver.burnerTiming->lineWaitMs = 200;
    const UpdateOutcome broken = Update(Listed(L"00001111"), recorder);
    ASSERT_EQ(broken.end, UpdateOutcome::End::Failed);
    ASSERT_EQ(Backups("00001111").size(), 1u);
    ASSERT_EQ(dev.Control("fault none"), "ok");
    ASSERT_EQ(dev.Control("plug"), "ok");
    ASSERT_EQ(Answer(dev, "status").value("mode", ""), "boot");

    // The boot loader gets the image the backup says the device was getting.
    SettingsBackup backup;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(Backups("00001111")[0], backup, error)) << error;
    RecoverInBootLoader(dev, backup);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(Answer(dev, "settings"), before);

    UpdateRunOptions options;
    options.timing = timing;
    options.restore = &backup;
    options.restorePath = Backups("00001111")[0];
    Recorder restoring;
    const UpdateOutcome restored = RunUpdateToEnd(Listed(L"00001111"), restoring, options);
    ASSERT_EQ(restored.end, UpdateOutcome::End::Succeeded)
        << restored.code << " " << restoring.advice;
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);

    // The history tells the three, oldest first.
    const std::vector<HistoryRecord> history = ReadHistory(timing.dataFolder);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].kind, "update");
    EXPECT_NE(history[0].code, 0);
    EXPECT_EQ(history[0].serial, "00001111");
    EXPECT_EQ(history[0].newFirmware, kImage);
    EXPECT_EQ(history[0].backup, options.restorePath.ToStdString());
    EXPECT_EQ(history[1].kind, "update");
    EXPECT_EQ(history[1].code, 0);
    EXPECT_EQ(history[2].kind, "restore");
    EXPECT_EQ(history[2].code, 0);
    EXPECT_EQ(history[2].backup, options.restorePath.ToStdString());
}

// A restore is kept like an update: what the device had goes to a backup of
// its own first (which writes the device back as it was), a journal record
// names the backup restored while it is written, and the verify closes it.
TEST_F(BackupTest, RestoreSavesTheSettingsBeforeAndIsJournaled) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    ASSERT_EQ(Update(Listed(L"00001111"), recorder).end, UpdateOutcome::End::Succeeded);
    const wxString backup = Backups("00001111").at(0);
    ASSERT_EQ(dev.Control("seed 99"), "ok");
    const nlohmann::json changed = Answer(dev, "settings");
    ASSERT_NE(changed, before);

    // While the first setting is written, the record is open and names it.
    SettingsBackup file;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(backup, file, error)) << error;
    UpdateRunOptions options;
    options.timing = timing;
    options.restore = &file;
    options.restorePath = backup;
    Recorder restoring;
    JournalRecord whileWriting;
    restoring.stageDone = [&](UpdateStage stage) {
        if (stage == UpdateStage::Write) {
            EXPECT_TRUE(ReadJournal(timing.dataFolder, "00001111", whileWriting));
        }
    };
    const UpdateOutcome restored = RunUpdateToEnd(Listed(L"00001111"), restoring, options);
    ASSERT_EQ(restored.end, UpdateOutcome::End::Succeeded) << restored.code << restoring.advice;
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_TRUE(whileWriting.open);
    EXPECT_EQ(whileWriting.stage, kJournalRestore);
    EXPECT_EQ(whileWriting.backup, backup.utf8_string());
    EXPECT_EQ(whileWriting.image, "");
    EXPECT_EQ(whileWriting.oldFirmware, kImage);
    JournalRecord after;
    ASSERT_TRUE(ReadJournal(timing.dataFolder, "00001111", after));
    EXPECT_FALSE(after.open);

    // Of its own kind: the update's backups are as they were.
    const std::vector<wxString> saved =
        BackupFilesOf(timing.dataFolder, "00001111", kBeforeRestore);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], restored.beforeRestorePath);
    EXPECT_TRUE(saved[0].EndsWith("-before-restore.json")) << saved[0];
    SettingsBackup copy;
    ASSERT_TRUE(ReadBackupFile(saved[0], copy, error)) << error;
    EXPECT_EQ(copy.takenBefore, kTakenBeforeRestore);
    EXPECT_EQ(wxString::FromUTF8(copy.restoring), wxFileName(backup).GetFullName());
    EXPECT_EQ(Backups("00001111"), std::vector<wxString>{backup});
    RestoreFrom(L"00001111", saved[0]);
    ExpectSameSettings(changed, Answer(dev, "settings"));
}

// A restore that fails says where the device stands: untouched before the
// first write, a mix of both after it, never a word of firmware. After the
// first write it names the backup restored, the copy of before and the way
// to finish; finishing it brings every setting of the backup.
TEST_F(BackupTest, RestoreFailuresSayWhereTheDeviceStands) {
    DevSim& dev = PlugRunning("00001111");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    ASSERT_EQ(Update(Listed(L"00001111"), recorder).end, UpdateOutcome::End::Succeeded);
    const wxString backup = Backups("00001111").at(0);
    SettingsBackup file;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(backup, file, error)) << error;
    timing.writeDropTicks = 20;
    const struct {
        const char* what;
        UpdateStage stage;
        bool written;
        const char* says;
    } cases[] = {
        {"unplugged in the read", UpdateStage::Read, false, "before anything was written"},
        {"unplugged in the write", UpdateStage::Write, true, "some of the backup's settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(dev.Control("seed 99"), "ok");
        ASSERT_EQ(dev.Control("clear-received"), "ok");
        UpdateRunOptions options;
        options.timing = timing;
        options.restore = &file;
        options.restorePath = backup;
        Recorder restoring;
        bool sent = false;
        restoring.percent = [&](UpdateStage stage, int percent) {
            if (sent || stage != c.stage || percent < 30) return;
            sent = true;
            EXPECT_EQ(dev.Control("unplug"), "ok");
        };
        const UpdateOutcome outcome = RunUpdateToEnd(Listed(L"00001111"), restoring, options);
        ASSERT_TRUE(sent);
        ASSERT_EQ(outcome.end, UpdateOutcome::End::Failed);
        EXPECT_EQ(outcome.code, kFailLinkLost);
        const wxString& advice = restoring.advice;
        EXPECT_TRUE(advice.Contains(c.says)) << advice;
        EXPECT_FALSE(advice.Contains("firmware")) << advice;
        EXPECT_FALSE(advice.Contains("nothing was changed")) << advice;
        EXPECT_EQ(advice.Contains(backup), c.written) << advice;
        EXPECT_EQ(advice.Contains("choose Finish update"), c.written) << advice;
        if (c.written) {
            EXPECT_TRUE(advice.Contains(outcome.beforeRestorePath)) << advice;
        }
        EXPECT_EQ(OpenJournals(timing.dataFolder).size(), c.written ? 1u : 0u);
        ASSERT_EQ(dev.Control("plug"), "ok");
        WaitForMode(dev, "app");
    }
    // The window's Finish update: the record's backup, restored and verified.
    ASSERT_EQ(OpenJournals(timing.dataFolder).size(), 1u);
    RestoreFrom(L"00001111", wxString::FromUTF8(OpenJournals(timing.dataFolder)[0].backup));
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_TRUE(OpenJournals(timing.dataFolder).empty());
}

// A backup of another model is refused before anything is sent.
TEST_F(BackupTest, RestoreOfAnotherModelsBackupIsRefused) {
    PlugRunning("00001111");
    SettingsBackup backup;
    backup.model = "kvd04";
    backup.productId = 8;
    UpdateTiming t = timing;
    Recorder recorder;
    UpdateEngine engine(Listed(L"00001111"), recorder, t);
    std::string error;
    EXPECT_FALSE(engine.SetRestore(backup, "x.json", &error));
    EXPECT_NE(error.find("kvd04"), std::string::npos) << error;
    EXPECT_FALSE(engine.RestoreMode());
}

// A kvd05_94 answer 159 with a value above 11 cannot be held by the model's
// settings: it is not written back (no zeros over the device's value), the
// backup keeps it, and the user is told; the update is no success.
TEST_F(BackupTest, ValueTheModelCannotHoldIsKeptNotWritten) {
    DevSim& dev = PlugRunning("00001111", 11, "QF5P.01.060.0000");
    ASSERT_EQ(dev.Control("answer-fault replace 159 9f0102030c"), "ok");
    Recorder recorder;
    recorder.stageDone = [&](UpdateStage stage) {
        if (stage == UpdateStage::Read) {
            EXPECT_EQ(dev.Control("clear-received"), "ok");
        }
    };
    const UpdateOutcome outcome = Update(Listed(L"00001111"), recorder);
    ASSERT_EQ(outcome.end, UpdateOutcome::End::Failed) << recorder.advice;
    EXPECT_EQ(outcome.code, kUpdatedNotCarried);
    ASSERT_EQ(recorder.notices.size(), 1u);
    EXPECT_TRUE(recorder.notices[0].Contains("Parameter 159")) << recorder.notices[0];
    SettingsBackup backup;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(Backups("00001111").at(0), backup, error)) << error;
    ASSERT_EQ(backup.settings.notCarried.count(159), 1u);
    EXPECT_EQ(backup.settings.notCarried[159], (std::vector<uint8_t>{0x9f, 1, 2, 3, 12}));
    for (const auto& m : Answer(dev, "received"))
        EXPECT_NE(m.get<std::string>().rfind("019f", 0), 0u) << "159 written: " << m;
}

#ifdef KVD_CLI_SIM
// kvd03-cli restore refuses what does not fit before anything reaches the
// device, with a message that says why; a good backup is written and verified.
TEST_F(BackupTest, CliRestoreRefusesBadFilesAndRestoresAGoodOne) {
    DevSim& dev = PlugRunning("00001111");
    DevSim& other = PlugRunning("00002222");
    const nlohmann::json before = Answer(dev, "settings");
    Recorder recorder;
    ASSERT_EQ(Update(Listed(L"00001111"), recorder).end, UpdateOutcome::End::Succeeded);
    const std::string good = Backups("00001111").at(0).ToStdString();
    std::ifstream in(good);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json j = nlohmann::json::parse(text);
    const auto file = [&](const std::string& name, const std::string& content) {
        const fs::path path = folder / name;
        std::ofstream(path) << content;
        return path.string();
    };
    nlohmann::json future = j, otherModel = j, newer = j;
    // Each would write part of the settings (or none) and say success.
    nlohmann::json noValues = j, nothing = j, noMarks = j, oneLess = j;
    noValues["values"] = nlohmann::json::object();
    nothing["values"] = nlohmann::json::object();
    nothing["marked"] = nlohmann::json::array();
    noMarks["marked"] = nlohmann::json::array();
    oneLess["marked"].erase(oneLess["marked"].begin() + 7);
    future["version"] = 2;
    newer["firmware"] = "QF1A.01.052.0000";
    otherModel["model"] = "kvd04";
    otherModel["productId"] = 8;
    const auto cli = [&](const std::string& args) {
        wxArrayString out, err;
        const wxString command = wxString(KVD_CLI_SIM) + " restore " + args +
                                 " --short-waits --data-dir " + folder.string();
        const long status = wxExecute(command, out, err, wxEXEC_SYNC | wxEXEC_NOEVENTS);
        std::string text;
        for (const wxString& line : out) text += line.ToStdString() + "\n";
        for (const wxString& line : err) text += line.ToStdString() + "\n";
        return std::make_pair(static_cast<int>(status), text);
    };
    // Messages that write a setting: 1, id, value... or 2, id, element, value...
    const auto writes = [&](DevSim& d) {
        int count = 0;
        for (const auto& m : Answer(d, "received")) {
            const std::string hex = m.get<std::string>();
            if (hex.size() >= 6 && (hex.rfind("01", 0) == 0 || hex.rfind("02", 0) == 0)) ++count;
        }
        return count;
    };
    const struct {
        const char* what;
        std::string args;
        const char* says;
    } refused[] = {
        {"corrupted", "00001111 --backup " + file("bad.json", "{\"format\": 12, ]"), "damaged"},
        {"truncated", "00001111 --backup " + file("cut.json", text.substr(0, text.size() / 3)),
         "truncated"},
        {"future version", "00001111 --backup " + file("v2.json", future.dump()), "version 2"},
        {"another model", "00001111 --backup " + file("m.json", otherModel.dump()), "kvd04"},
        {"another serial", "00002222 --backup " + good, "--force"},
        {"newer firmware", "00001111 --backup " + file("new.json", newer.dump()),
         "newer than the QF1A.01.047.0000"},
        {"no values", "00001111 --backup " + file("nv.json", noValues.dump()),
         "the backup is incomplete: "},
        {"no values, no marks", "00001111 --backup " + file("nn.json", nothing.dump()),
         "the backup is incomplete: "},
        {"no marks", "00001111 --backup " + file("nm.json", noMarks.dump()),
         "the backup is incomplete: "},
        {"one mark less", "00001111 --backup " + file("ol.json", oneLess.dump()),
         "the backup is incomplete: 1 settings missing"},
    };
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    ASSERT_EQ(other.Control("clear-received"), "ok");
    for (const auto& c : refused) {
        const auto [status, output] = cli(c.args);
        EXPECT_EQ(status, 2) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
    }
    EXPECT_EQ(writes(dev), 0);
    EXPECT_EQ(writes(other), 0);

    // Changed behind the program's back, then restored from the backup.
    ASSERT_EQ(dev.Control("seed 99"), "ok");
    const auto [status, output] = cli("00001111 --backup " + good);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("before the restore are saved in"), std::string::npos) << output;
    ExpectSameSettings(before, Answer(dev, "settings"));
    // Taken on a newer firmware: written only when the user insists.
    const auto [forced, said] = cli("00001111 --force --backup " + file("new.json", newer.dump()));
    EXPECT_EQ(forced, 0) << said;
}
#endif

// What a whole backup is follows each model's catalogue: the backup an update
// of each model takes is whole; without one mark, or one setting's values, it
// is refused by every front end (the load, the engine's restore), naming how
// many settings are missing.
TEST_F(BackupTest, EachModelsBackupIsWholeAndOneSettingLessIsNot) {
    const struct {
        uint16_t pid;
        const char* firmware;
    } models[] = {{4, "QF1A.01.040.0000"},  {7, "QF3A.01.040.0000"}, {8, "QF4W.01.070.0000"},
                  {9, "QF4P.01.070.0000"},  {10, "QF4B.01.070.0000"}, {11, "QF5P.01.060.0000"},
                  {12, "QF5P.01.060.0000"}};
    for (const auto& m : models) {
        SCOPED_TRACE(m.pid);
        const std::string serial = "0000" + std::to_string(7700 + m.pid);
        DevSim& dev = PlugRunning(serial.c_str(), m.pid, m.firmware);
        Recorder recorder;
        ASSERT_EQ(Update(Listed(wxString(serial).ToStdWstring()), recorder).end,
                  UpdateOutcome::End::Succeeded) << recorder.advice;
        SettingsBackup backup;
        std::string error;
        ASSERT_TRUE(LoadBackupFile(Backups(serial).at(0), backup, error)) << error;
        SettingsBackup oneMarkLess = backup;
        oneMarkLess.settings.marked.erase(std::next(oneMarkLess.settings.marked.begin(), 5));
        EXPECT_FALSE(BackupIsWhole(oneMarkLess, error));
        EXPECT_NE(error.find("the backup is incomplete: 1 settings missing"), std::string::npos)
            << error;
        SettingsBackup oneLess = backup;
        const auto values = std::prev(oneLess.settings.values.end());
        const size_t elements = values->second.size();
        oneLess.settings.values.erase(values);
        EXPECT_FALSE(BackupIsWhole(oneLess, error));
        EXPECT_NE(error.find(std::to_string(elements) + " settings missing"), std::string::npos)
            << error;
        UpdateEngine engine(Listed(wxString(serial).ToStdWstring()), recorder, timing);
        EXPECT_FALSE(engine.SetRestore(oneLess, "x.json", &error));
        dev.Stop();
    }
}

// The newest five backups of a device are kept, others' are left alone.
TEST_F(BackupTest, FiveBackupsKeptPerDevice) {
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    SettingsBackup other = b;
    other.serial = "00002222";
    wxString path;
    std::string error;
    ASSERT_TRUE(SaveBackup(other, timing.dataFolder, path, error)) << error;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(SaveBackup(b, timing.dataFolder, path, error)) << error;
        wxMilliSleep(2);
    }
    const std::vector<wxString> files = Backups("00001111");
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files.back(), path);
    EXPECT_EQ(Backups("00002222").size(), 1u);
}

// Pruning never takes the backup just written (the clock set back behind the
// older ones: an RTC reset), one an unfinished update still needs, nor another
// serial's that starts with this one and a dash.
TEST_F(BackupTest, PruningSparesTheNewestWrittenAndTheJournaled) {
    const wxString folder = BackupFolder(timing.dataFolder);
    ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
    const auto plant = [&](const std::string& name) {
        const wxString path = folder + wxFileName::GetPathSeparator() + name;
        std::ofstream(path.ToStdString()) << "{}";
        return path;
    };
    // Six backups "from the future" of this serial, the oldest of them still
    // needed by an unfinished update; one of "00001111-2".
    std::vector<wxString> future;
    for (int i = 0; i < 6; ++i)
        future.push_back(plant("00001111-2099010" + std::to_string(i) + "T000000000Z.json"));
    const wxString otherSerial = plant("00001111-2-20990101T000000000Z.json");
    JournalRecord unfinished;
    unfinished.serial = "00001111";
    unfinished.backup = future[0].utf8_string();
    unfinished.stage = kJournalWrite;
    std::string error;
    ASSERT_TRUE(WriteJournal(timing.dataFolder, unfinished, error)) << error;

    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    wxString path;
    const std::vector<wxString> spared = JournaledBackups(timing.dataFolder);
    ASSERT_TRUE(SaveBackup(b, timing.dataFolder, path, error, 5, spared)) << error;
    EXPECT_TRUE(wxFileExists(path)) << "the backup just written was pruned";
    EXPECT_TRUE(wxFileExists(future[0])) << "the journaled backup was pruned";
    EXPECT_FALSE(wxFileExists(future[1]));
    EXPECT_TRUE(wxFileExists(future[2]));
    EXPECT_TRUE(wxFileExists(otherSerial));
    // The newest five, and the one the unfinished update needs.
    const std::vector<wxString> files = Backups("00001111");
    EXPECT_EQ(files.size(), 6u);
    EXPECT_EQ(std::count(files.begin(), files.end(), otherSerial), 0);
    EXPECT_EQ(Backups("00001111-2").size(), 1u);
}

// The backups of updates and those taken before restores are pruned each
// among their own: many of one kind never remove one of the other.
TEST_F(BackupTest, BeforeRestoreBackupsArePrunedOnTheirOwn) {
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    wxString path;
    std::string error;
    const struct {
        const char* kind;
        const char* other;
    } kinds[] = {{"", kBeforeRestore}, {kBeforeRestore, ""}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(*k.kind == '\0' ? "update backups" : "before-restore backups");
        ASSERT_TRUE(SaveBackup(b, timing.dataFolder, path, error, 5, {}, k.other)) << error;
        const wxString other = path;
        for (int i = 0; i < 7; ++i) {
            ASSERT_TRUE(SaveBackup(b, timing.dataFolder, path, error, 5, {}, k.kind)) << error;
            wxMilliSleep(2);
        }
        EXPECT_EQ(BackupFilesOf(timing.dataFolder, "00001111", k.kind).size(), 5u);
        EXPECT_TRUE(wxFileExists(other)) << other;
    }
    EXPECT_EQ(BackupFilesOf(timing.dataFolder, "00001111", kBeforeRestore).size(), 5u);
    EXPECT_EQ(Backups("00001111").size(), 5u);
}

// What a backup file holds comes back as it was written.
TEST(BackupFile, RoundTrip) {
    SettingsBackup b;
    b.model = "kvd05_94";
    b.productId = 11;
    b.serial = "1234";
    b.firmware = "QF5P.01.060.0000";
    b.time = "2026-12-16T07:01:02Z";
    b.image = "QF5P.01.071.0000";
    b.settings.values[3] = {{'A', 'B', 0, 0}};
    b.settings.values[157] = {{1, 2, 3, 4, 5}, {0, 0, 0, 0xFF, 1}};
    b.settings.headers[181] = {3};
    b.settings.marked = {{4, 0}, {157, 1}};
    b.settings.notCarried[159] = {159, 1, 2, 3, 12};
    b.takenBefore = kTakenBeforeRestore;
    b.restoring = "1234-20261216T070102123Z.json";
    SettingsBackup back;
    std::string error;
    ASSERT_TRUE(BackupFromText(BackupToText(b), back, error)) << error;
    EXPECT_EQ(back.takenBefore, b.takenBefore);
    EXPECT_EQ(back.restoring, b.restoring);
    EXPECT_EQ(back.model, b.model);
    EXPECT_EQ(back.productId, b.productId);
    EXPECT_EQ(back.serial, b.serial);
    EXPECT_EQ(back.firmware, b.firmware);
    EXPECT_EQ(back.time, b.time);
    EXPECT_EQ(back.image, b.image);
    EXPECT_EQ(back.settings.values, b.settings.values);
    EXPECT_EQ(back.settings.headers, b.settings.headers);
    EXPECT_EQ(back.settings.marked, b.settings.marked);
    EXPECT_EQ(back.settings.notCarried, b.settings.notCarried);
    EXPECT_EQ(BackupToText(b).find("password"), std::string::npos);
}

// What a backup was taken before is only said: a file of an older version,
// without it, loads, and so does one where it is no text (it is not known then).
TEST(BackupFile, WhatItWasTakenBeforeIsOptional) {
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.image = kImage;
    b.takenBefore = kTakenBeforeUpdate;
    nlohmann::json j = nlohmann::json::parse(BackupToText(b));
    for (const bool asNumber : {false, true}) {
        if (asNumber)
            j["takenBefore"] = 7;
        else
            j.erase("takenBefore");
        SettingsBackup out;
        std::string error;
        ASSERT_TRUE(BackupFromText(j.dump(), out, error)) << error;
        EXPECT_EQ(out.takenBefore, "");
        EXPECT_EQ(out.image, kImage);
    }
}

// Damaged, truncated and unknown files are refused with a reason.
TEST(BackupFile, BadFilesAreRefused) {
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.settings.values[5] = {{1}};
    const std::string good = BackupToText(b);
    nlohmann::json j = nlohmann::json::parse(good);
    const auto with = [&](const char* key, const nlohmann::json& value) {
        nlohmann::json copy = j;
        copy[key] = value;
        return copy.dump();
    };
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "truncated"},
        {"empty", "", "truncated"},
        {"not a backup", "{\"a\":1}", "no settings backup"},
        {"future version", with("version", 2), "version 2"},
        {"version as text", with("version", "1"), "no format version"},
        {"bad hex", with("values", {{"5", {"zz"}}}), "damaged"},
        {"odd hex", with("values", {{"5", {"012"}}}), "damaged"},
        {"id out of range", with("values", {{"300", {"01"}}}), "damaged"},
        {"mark out of range", with("marked", {{4, 40}}), "damaged"},
        {"no model", with("model", 4), "model"},
        // Out of range is refused, never cut to fit (4294967300 would be 4).
        {"product ID too large", with("productId", 4294967300ull), "productId"},
        {"product ID negative", with("productId", -4), "productId"},
        {"version too large", with("version", 4294967297ull), "no format version"},
        {"mark id too large", with("marked", {{4294967299ull, 0}}), "damaged"},
        {"mark element too large", with("marked", {{4, 4294967296ull}}), "damaged"},
    };
    for (const auto& c : cases) {
        SettingsBackup out;
        std::string error;
        EXPECT_FALSE(BackupFromText(c.text, out, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

// Which backup is still owed to a device, and which image its boot loader
// was getting, as the device list reads them from the history.
TEST(History, UnrestoredBackupAndInterruptedImage) {
    const auto rec = [](const char* kind, const char* serial, int code, const char* backup) {
        HistoryRecord r;
        r.kind = kind;
        r.model = "kvd01";
        r.serial = serial;
        r.code = code;
        r.backup = backup;
        r.newFirmware = "QF1A.01.047.0000";
        return r;
    };
    using H = std::vector<HistoryRecord>;
    EXPECT_EQ(UnrestoredBackup(H{}, "1"), nullptr);
    // A failed update after its backup: owed.
    H failed{rec("update", "1", 50, "a.json")};
    ASSERT_NE(UnrestoredBackup(failed, "1"), nullptr);
    EXPECT_EQ(UnrestoredBackup(failed, "1")->backup, "a.json");
    EXPECT_EQ(UnrestoredBackup(failed, "2"), nullptr);
    EXPECT_EQ(InterruptedImage(failed, "kvd01"), "QF1A.01.047.0000");
    EXPECT_EQ(InterruptedImage(failed, "kvd04"), "");
    // Restored since (also to another serial): no longer owed.
    EXPECT_EQ(UnrestoredBackup(H{failed[0], rec("restore", "1", 0, "a.json")}, "1"), nullptr);
    EXPECT_EQ(UnrestoredBackup(H{failed[0], rec("restore", "2", 0, "a.json")}, "1"), nullptr);
    // A failed restore leaves it owed; a later good update ends it.
    EXPECT_NE(UnrestoredBackup(H{failed[0], rec("restore", "1", 74, "a.json")}, "1"), nullptr);
    const H updatedSince{failed[0], rec("update", "1", 0, "b.json")};
    EXPECT_EQ(UnrestoredBackup(updatedSince, "1"), nullptr);
    EXPECT_EQ(InterruptedImage(updatedSince, "kvd01"), "");
    // Failures before any backup (nothing burnt) owe nothing.
    EXPECT_EQ(UnrestoredBackup(H{rec("update", "1", 80, "")}, "1"), nullptr);
}

}  // namespace
