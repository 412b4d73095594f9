// The device list's way to the settings backups: File > "Save settings…" and
// "Restore settings…", the offer of a backup to a device that came back
// without its settings, and the list's mark of such a device. The update
// dialog runs for real against emulated devices, with short timings and a
// data folder of its own per test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <nlohmann/json.hpp>

#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"
#include "sim/support/SimBus.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/BackupChoice.h"
#include "ui/SettingsDialog.h"
#include "ui/kvd03_configureFrame.h"
#include "drivers/Models.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "ui/ControlNames.h"

namespace {

namespace fs = std::filesystem;
using engine_test::Answer;
using engine_test::ExpectSameSettings;
using engine_test::kImage;
using engine_test::kOldFirmware;
using engine_test::WholeSnapshot;

const wxString kUpdateOk = "Update Ok!";

// A backup's UTC time as the messages show it: the user's local time, to the minute.
wxString LocalTime(const std::string& iso) {
    int year, month, day, hour, minute, second;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute,
                    &second) != 6)
        return "not a time: " + iso;
    const wxDateTime utc(wxDateTime::wxDateTime_t(day), wxDateTime::Month(month - 1), year,
                         wxDateTime::wxDateTime_t(hour), wxDateTime::wxDateTime_t(minute),
                         wxDateTime::wxDateTime_t(second));
    return utc.FromTimezone(wxDateTime::UTC).Format("%Y-%m-%d %H:%M");
}
// The list's Status column (after its own five) of a device whose settings are owed.
constexpr int kStatus = 5;
const wxString kMarked = "(settings in a backup)";

// Presses "Begin Update" of an update dialog once its device poll is through
// (at once for a boot loader, which is not polled), the way the button does.
// A dialog still open after a minute has failed: it is ended.
class BeginUpdateDriver : public wxTimer {
public:
    explicit BeginUpdateDriver(SettingsDialog& dialog) : dialog(dialog) { Start(10); }

    void Notify() override {
        if (++ticks > kGiveUpTicks) {
            ADD_FAILURE() << "the update dialog was still open after a minute";
            Stop();
            dialog.EndModal(wxID_CANCEL);
            return;
        }
        if (pressed || !dialog.IsModal()) return;
        wxWindow* begin = wxWindow::FindWindowByName(update_window::kBeginButton, &dialog);
        if (begin == nullptr || !begin->IsShownOnScreen() || !begin->IsEnabled()) return;
        if (!dialog.Engine().BootLoaderMode() && !Polled() && ticks < kPollTicks) return;
        pressed = true;
        wxCommandEvent click(wxEVT_BUTTON, begin->GetId());
        click.SetEventObject(begin);
        begin->GetEventHandler()->ProcessEvent(click);
    }

private:
    // The radio-module text is the last the poll fills.
    bool Polled() const {
        auto* radio = wxDynamicCast(wxWindow::FindWindowByName(update_window::kRadioText, &dialog),
                                    wxStaticText);
        return radio != nullptr && radio->GetLabel() != "N/A";
    }

    static constexpr int kGiveUpTicks = 6000;
    static constexpr int kPollTicks = 500;  // then pressed anyway; the test fails on its own
    SettingsDialog& dialog;
    int ticks = 0;
    bool pressed = false;
};

// Uses the list of "Restore settings…" as a user does, with the mouse: its
// steps in turn, each tried at every tick until it holds. A list still open
// after a minute has failed: it is cancelled.
class ChoiceDriver : public wxTimer {
public:
    using Step = std::function<bool(wxDialog&)>;
    ChoiceDriver(wxDialog& dialog, std::vector<Step> steps)
        : dialog(dialog), steps(std::move(steps)) {
        Start(20);
    }

    void Notify() override {
        if (++ticks > kGiveUpTicks) {
            ADD_FAILURE() << "the list of backups was still open after a minute, at step "
                          << next;
            Stop();
            dialog.EndModal(wxID_CANCEL);
            return;
        }
        if (dialog.IsShownOnScreen() && next < steps.size() && steps[next](dialog)) ++next;
    }

private:
    static constexpr int kGiveUpTicks = 3000;
    wxDialog& dialog;
    std::vector<Step> steps;
    size_t next = 0;
    int ticks = 0;
};

// The update dialog runs for real under a BeginUpdateDriver, the list of
// backups under a ChoiceDriver of choiceSteps; every other modal dialog is
// answered from the expectations, as GuiTestHook does.
class BackupTestHook : public GuiTestHook {
public:
    using GuiTestHook::GuiTestHook;
    static int updateDialogs;  // update dialogs shown
    static std::vector<ChoiceDriver::Step> choiceSteps;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* update = dynamic_cast<SettingsDialog*>(dialog)) {
            ++updateDialogs;
            drivers.push_back(std::make_unique<BeginUpdateDriver>(*update));
            return wxID_NONE;
        }
        if (dynamic_cast<BackupChoiceDialog*>(dialog) != nullptr && !choiceSteps.empty()) {
            choice = std::make_unique<ChoiceDriver>(*dialog, std::move(choiceSteps));
            choiceSteps.clear();
            return wxID_NONE;
        }
        return GuiTestHook::Enter(dialog);
    }
    void Exit(wxDialog* dialog) override {
        if (dynamic_cast<SettingsDialog*>(dialog) != nullptr && !drivers.empty())
            drivers.pop_back();
        if (dynamic_cast<BackupChoiceDialog*>(dialog) != nullptr) choice.reset();
    }

private:
    std::vector<std::unique_ptr<BeginUpdateDriver>> drivers;
    std::unique_ptr<ChoiceDriver> choice;
};
int BackupTestHook::updateDialogs = 0;
std::vector<ChoiceDriver::Step> BackupTestHook::choiceSteps;
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS BackupTestHook

class BackupMenusTest : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(TestDataFolder::Path().ToStdString()) /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        timing.dataFolder = wxString(folder.string());
        frame->SetUpdateTiming(timing);
        BackupTestHook::updateDialogs = 0;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    DevSim& PlugRunning(const char* serial, const char* seed) {
        DevSim& dev = bus.Plug({.pid = 4,
                                .serial = serial,
                                .extraArgs = {"--firmware-version", kOldFirmware, "--seed", seed}});
        EXPECT_TRUE(dev.Running());
        return dev;
    }
    // Waits until a refresh has listed count devices.
    void WaitForList(unsigned count) {
        wxWindow* refresh = wxWindow::FindWindowByName(list_window::kRefreshButton, frame.get());
        ASSERT_TRUE(
            PumpUntil([&] { return frame->DeviceCount() == count && refresh->IsEnabled(); }, 5000));
    }
    wxListCtrl* List() const {
        return wxDynamicCast(wxWindow::FindWindowByName(list_window::kList, frame.get()),
                             wxListCtrl);
    }
    // Selects the row of a serial as a click does.
    void Select(const wchar_t* serial) {
        for (unsigned row = 0; row < frame->DeviceCount(); ++row)
            if (wxString(frame->Device(row).serialNumber) == serial)
                List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ASSERT_EQ(wxString(frame->Device(frame->SelectedIndex()).serialNumber), serial);
    }
    void Menu(long id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->ProcessWindowEvent(event);
    }
    // Messages the device got that write a setting: 1, id, value... or 2, id, element, value...
    static int Writes(DevSim& dev) {
        int count = 0;
        for (const auto& m : Answer(dev, "received")) {
            const std::string hex = m.get<std::string>();
            if (hex.size() >= 6 && (hex.rfind("01", 0) == 0 || hex.rfind("02", 0) == 0)) ++count;
        }
        return count;
    }
    // The file the user names when asked next, and what the program proposed.
    struct Asked {
        int times = 0;
        bool save = false;
        wxString folder, name;
    };
    void ChooseFile(const std::string& path) {
        frame->SetFileChooser(
            [this, path](bool save, const wxString& folder, const wxString& name) {
                asked = {asked.times + 1, save, folder, name};
                return wxString(path);
            });
    }
    std::string File(const std::string& name, const std::string& content) {
        std::ofstream(folder / name) << content;
        return (folder / name).string();
    }
    // The update of the only listed device fails in its burn: the device stays
    // in its boot loader, alone on the list. failed: the failure shown.
    void FailBurn(DevSim& dev, ShownMessage& failed) {
        ASSERT_EQ(dev.Control("fault reject-line 5"), "ok");
        wxTEST_DIALOG(frame->SelectDevice(0), RecordMessage(failed));
        ASSERT_TRUE(failed.message.StartsWith("Code (")) << failed.message;
        ASSERT_EQ(dev.Control("fault none"), "ok");
        ASSERT_TRUE(PumpUntil(
            [&] { return frame->DeviceCount() == 1 && RunsBootLoader(frame->Device(0)); }, 5000));
    }
    // The row of the image kImage in the image choice of a kvd01's boot loader.
    static int ChoiceOfImage() {
        wxArrayString names;
        wxArrayInt indices;
        ListCompatibleImages(4, names, indices);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].StartsWith(kImage)) return int(i);
        return -1;
    }

    SimBus bus;
    FrameHolder frame;
    UpdateTiming timing = ShortUpdateTiming();
    fs::path folder;
    Asked asked;
};

// A device's settings saved into a file the user names, then written to
// another device of the model, which is asked about first: "No" writes
// nothing, "Yes" writes them to the selected device and verifies them.
TEST_F(BackupMenusTest, SavedSettingsAreRestoredThroughTheFileMenu) {
    DevSim& kitchen = PlugRunning("00001111", "7");
    DevSim& hall = PlugRunning("00002222", "8");
    WaitForList(2);
    const nlohmann::json before = Answer(kitchen, "settings");
    ASSERT_EQ(kitchen.Control("clear-received"), "ok");
    const std::string path = (folder / "kitchen.json").string();

    Select(L"00001111");
    ChooseFile(path);
    ShownMessage saved;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_SAVE_SETTINGS), RecordMessage(saved));
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.name, "00001111.json");
    EXPECT_EQ(saved.message, kUpdateOk);
    EXPECT_EQ(BackupTestHook::updateDialogs, 1);
    SettingsBackup backup;
    std::string error;
    ASSERT_TRUE(LoadBackupFile(path, backup, error)) << error;
    EXPECT_EQ(backup.model, "kvd01");
    EXPECT_EQ(backup.serial, "00001111");
    EXPECT_FALSE(backup.settings.values.empty());
    EXPECT_EQ(Writes(kitchen), 0) << "a save writes nothing to the device";

    Select(L"00002222");
    ASSERT_NE(Answer(hall, "settings"), before);
    ASSERT_EQ(hall.Control("clear-received"), "ok");
    ShownMessage question;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS),
                  RecordMessage(question, wxID_NO));
    EXPECT_FALSE(asked.save);
    EXPECT_EQ(asked.folder, BackupFolder(timing.dataFolder));
    EXPECT_EQ(question.caption, wxString::FromUTF8("Restore settings…"));
    EXPECT_EQ(question.message, "The backup was taken from the device 00001111 on " +
                                    LocalTime(backup.time) + ". Write it to the device 00002222?");
    EXPECT_TRUE(question.style & wxYES_NO);
    EXPECT_EQ(BackupTestHook::updateDialogs, 1);
    EXPECT_EQ(Writes(hall), 0);

    ShownMessage restored;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS),
                  RecordMessage(question, wxID_YES), RecordMessage(restored));
    EXPECT_EQ(restored.message, kUpdateOk);
    ExpectSameSettings(before, Answer(hall, "settings"));
    EXPECT_EQ(Writes(kitchen), 0) << "written to the device the backup came from";
}

// Files that do not fit are refused with a message that says why, before an
// update dialog opens: nothing reaches the device.
TEST_F(BackupMenusTest, RefusedBackupFilesWriteNothing) {
    DevSim& dev = PlugRunning("00001111", "7");
    WaitForList(1);
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    b.settings = WholeSnapshot(4);
    const std::string good = BackupToText(b);
    SettingsBackup part = b;
    part.settings.values.erase(part.settings.values.begin());
    SettingsBackup kvd04 = b;
    kvd04.model = "kvd04";
    kvd04.productId = 8;
    kvd04.settings = WholeSnapshot(8);
    nlohmann::json future = nlohmann::json::parse(good);
    const nlohmann::json otherModel = nlohmann::json::parse(BackupToText(kvd04));
    future["version"] = 2;
    const wxString refused = "The file is refused; nothing was written:\n";
    const struct {
        const char* what;
        std::string path;
        wxString says;  // how the message starts
        wxString why;   // what it says further on
    } cases[] = {
        {"corrupted", File("bad.json", "{\"format\": 12, ]"), refused, "damaged"},
        {"truncated", File("cut.json", good.substr(0, good.size() / 3)), refused, "truncated"},
        {"future version", File("v2.json", future.dump()), refused, "version 2"},
        {"incomplete", File("part.json", BackupToText(part)), refused,
         "the backup is incomplete: "},
        {"another model", File("m.json", otherModel.dump()),
         "The backup is of a kvd04; this device is another model. Nothing was written.", ""},
    };
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChooseFile(c.path);
        ShownMessage shown;
        wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS), RecordMessage(shown));
        EXPECT_EQ(shown.caption, "Error!");
        EXPECT_TRUE(shown.message.StartsWith(c.says)) << shown.message;
        EXPECT_TRUE(shown.message.Contains(c.why)) << shown.message;
    }
    EXPECT_EQ(BackupTestHook::updateDialogs, 0);
    EXPECT_EQ(Writes(dev), 0);
}

// A backup taken on a newer firmware than the device runs may hold what its
// firmware does not know: the user is asked first, No being the default, and
// "No" writes nothing.
TEST_F(BackupMenusTest, BackupOfANewerFirmwareIsAskedAbout) {
    DevSim& dev = PlugRunning("00001111", "7");
    WaitForList(1);
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    b.firmware = kImage;  // the device runs kOldFirmware
    b.settings = WholeSnapshot(4);
    ChooseFile(File("newer.json", BackupToText(b)));
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    Select(L"00001111");
    ShownMessage question;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS),
                  RecordMessage(question, wxID_NO));
    EXPECT_EQ(question.message.ToStdString(),
              std::string("The backup was taken on the firmware ") + kImage + ", newer than the " +
                  kOldFirmware + " this device runs. Write it all the same?");
    EXPECT_TRUE(question.style & wxNO_DEFAULT);
    EXPECT_EQ(BackupTestHook::updateDialogs, 0);
    EXPECT_EQ(Writes(dev), 0);
}

// The steps of a ChoiceDriver.
namespace choose {

wxListCtrl* Table(wxDialog& d) {
    return wxDynamicCast(wxWindow::FindWindowByName(BackupChoiceDialog::kTableName, &d),
                         wxListCtrl);
}
wxWindow* Button(wxDialog& d, const char* name) { return wxWindow::FindWindowByName(name, &d); }
long Selected(wxDialog& d) {
    return Table(d)->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Reads the table's rows, the selected row and whether "Restore" may be pressed.
ChoiceDriver::Step Read(std::vector<std::vector<wxString>>& rows, long& selected, bool& enabled) {
    return [&](wxDialog& d) {
        wxListCtrl* table = Table(d);
        for (long row = 0; row < table->GetItemCount(); ++row) {
            rows.emplace_back();
            for (int column = 0; column < table->GetColumnCount(); ++column)
                rows.back().push_back(table->GetItemText(row, column));
        }
        selected = Selected(d);
        enabled = Button(d, BackupChoiceDialog::kRestoreName)->IsEnabled();
        return true;
    };
}

// Clicks the row; done once it is selected, enabled then whether "Restore" may be pressed.
ChoiceDriver::Step ClickRow(long row, bool& enabled) {
    return [row, &enabled, clicked = false](wxDialog& d) mutable {
        wxListCtrl* table = Table(d);
        if (!clicked) {
            wxRect rect;
            if (!table->GetItemRect(row, rect)) return false;
            wxUIActionSimulator sim;
            sim.MouseMove(table->ClientToScreen(rect.GetPosition() + wxPoint(10, rect.height / 2)));
            sim.MouseClick();
            clicked = true;
            return false;
        }
        if (Selected(d) != row) return false;
        enabled = Button(d, BackupChoiceDialog::kRestoreName)->IsEnabled();
        return true;
    };
}

ChoiceDriver::Step ClickButton(const char* name) {
    return [name](wxDialog& d) {
        wxWindow* button = Button(d, name);
        if (!button->IsEnabled()) return false;
        wxUIActionSimulator sim;
        sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
        sim.MouseClick();
        return true;
    };
}

}  // namespace choose

// File > "Restore settings…" of a device with backups lists them first,
// newest first, saying what each was taken before; the newest whole one is
// selected, an incomplete one cannot be restored. The row clicked is the
// backup written and verified; "Other file…" asks for a file instead.
TEST_F(BackupMenusTest, RestoreListsTheDevicesBackupsNewestFirst) {
    DevSim& dev = PlugRunning("00001111", "7");
    WaitForList(1);
    const nlohmann::json before = Answer(dev, "settings");
    Select(L"00001111");
    ChooseFile((folder / "saved.json").string());
    ShownMessage saved;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_SAVE_SETTINGS), RecordMessage(saved));
    ASSERT_EQ(saved.message, kUpdateOk);
    SettingsBackup b;
    std::string error;
    ASSERT_TRUE(ReadBackupFile((folder / "saved.json").string(), b, error)) << error;
    fs::create_directories(folder / "backups");
    const auto keep = [&](const std::string& name, const char* time, SettingsBackup backup) {
        backup.time = time;
        std::ofstream(folder / "backups" / name) << BackupToText(backup);
    };
    const std::string update = "00001111-20261216T070102123Z.json";
    SettingsBackup u = b, r = b, part = b;
    u.takenBefore = kTakenBeforeUpdate;
    u.image = kImage;
    r.takenBefore = kTakenBeforeRestore;
    r.restoring = update;
    part.takenBefore = kTakenBeforeUpdate;
    part.image = kImage;
    part.settings.values.erase(part.settings.values.begin());
    keep(update, "2026-12-16T07:01:02Z", u);
    keep("00001111-20261217T070102123Z-before-restore.json", "2026-12-17T07:01:02Z", r);
    keep("00001111-20261218T070102123Z.json", "2026-12-18T07:01:02Z", part);
    ASSERT_EQ(dev.Control("seed 99"), "ok");
    ASSERT_NE(Answer(dev, "settings"), before);
    asked = {};

    std::vector<std::vector<wxString>> rows;
    long selected = -1;
    bool atStart = false, onIncomplete = true, onOldest = false;
    BackupTestHook::choiceSteps = {
        choose::Read(rows, selected, atStart), choose::ClickRow(0, onIncomplete),
        choose::ClickRow(2, onOldest), choose::ClickButton(BackupChoiceDialog::kRestoreName)};
    ShownMessage restored;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS), RecordMessage(restored));
    const std::vector<std::vector<wxString>> expected = {
        {LocalTime("2026-12-18T07:01:02Z"), "01.040", "the update to 01.047", "incomplete"},
        {LocalTime("2026-12-17T07:01:02Z"), "01.040", "the restore of " + update, "whole"},
        {LocalTime("2026-12-16T07:01:02Z"), "01.040", "the update to 01.047", "whole"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(selected, 1) << "the newest whole one";
    EXPECT_TRUE(atStart);
    EXPECT_FALSE(onIncomplete) << "an incomplete backup is never the one to restore";
    EXPECT_TRUE(onOldest);
    EXPECT_EQ(restored.message, kUpdateOk);
    EXPECT_EQ(asked.times, 0) << "no file was asked for";
    ExpectSameSettings(before, Answer(dev, "settings"));

    // "Other file…": the file chooser, in the backups' folder; cancelled, nothing runs.
    const int dialogs = BackupTestHook::updateDialogs;
    ChooseFile("");
    BackupTestHook::choiceSteps = {choose::ClickButton(BackupChoiceDialog::kOtherName)};
    {
        BackupTestHook onlyTheList(__FILE__, __LINE__, "Other file");
        Menu(kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS);
        onlyTheList.CheckUnmetExpectations();
    }
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.folder, BackupFolder(timing.dataFolder));
    EXPECT_EQ(BackupTestHook::updateDialogs, dialogs);
}

HistoryRecord Record(const char* kind, const char* serial, int code, const char* backup) {
    HistoryRecord r;
    r.time = "2026-12-16T07:01:02Z";
    r.kind = kind;
    r.model = "kvd01";
    r.serial = serial;
    r.code = code;
    r.backup = backup;
    return r;
}

// The list marks a running device whose settings an update left only in a
// backup, until a restore of that backup succeeded (which of the history's
// records owe a backup is the history's own tests' business).
TEST_F(BackupMenusTest, ListMarksADeviceWhoseSettingsAreOnlyInABackup) {
    PlugRunning("00001111", "7");
    WaitForList(1);
    const struct {
        const char* what;
        std::vector<HistoryRecord> history;
        bool marked;
    } cases[] = {
        {"failed update", {Record("update", "00001111", 73, "a.json")}, true},
        {"failed, then restored",
         {Record("update", "00001111", 73, "a.json"), Record("restore", "00001111", 0, "a.json")},
         false},
        {"saved", {Record("save", "00001111", 0, "a.json")}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateTiming t = timing;
        t.dataFolder = wxString((folder / std::to_string(++n)).string());
        for (const HistoryRecord& r : c.history) ASSERT_TRUE(AppendHistory(t.dataFolder, r));
        frame->SetUpdateTiming(t);
        ASSERT_TRUE(RefreshAndWait(*frame));
        ASSERT_EQ(frame->DeviceCount(), 1u);
        EXPECT_EQ(List()->GetItemText(0, 0), "QUORVANTA");
        EXPECT_EQ(List()->GetItemText(0, kStatus), c.marked ? kMarked : "");
    }
}

// Reads the table of the "Update history" dialog, then closes it.
class ReadHistoryTable : public wxExpectModalBase<wxDialog, ReadHistoryTable> {
public:
    explicit ReadHistoryTable(std::vector<std::vector<wxString>>& rows) : rows(&rows) {}

protected:
    int OnInvoked(wxDialog* dialog) const override {
        EXPECT_EQ(dialog->GetTitle(), "Update history");
        auto* table =
            wxDynamicCast(wxWindow::FindWindowByName(history_window::kTable, dialog), wxListCtrl);
        EXPECT_NE(table, nullptr);
        for (long row = 0; table != nullptr && row < table->GetItemCount(); ++row) {
            rows->emplace_back();
            for (int column = 0; column < table->GetColumnCount(); ++column)
                rows->back().push_back(table->GetItemText(row, column));
        }
        return wxID_OK;
    }

private:
    std::vector<std::vector<wxString>>* rows;
};

// Help > "Update history": every record of the data folder's history, the
// newest first, one column per field.
TEST_F(BackupMenusTest, HistoryShowsEveryRecordNewestFirst) {
    HistoryRecord failed = Record("update", "00001111", 73, "a.json");
    failed.oldFirmware = kOldFirmware;
    failed.newFirmware = kImage;
    failed.text = "Code (73)";
    failed.durationMs = 2500;
    HistoryRecord restored = Record("restore", "00001111", 0, "a.json");
    restored.text = "Update Ok!";
    ASSERT_TRUE(AppendHistory(timing.dataFolder, failed));
    ASSERT_TRUE(AppendHistory(timing.dataFolder, restored));

    std::vector<std::vector<wxString>> rows;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_HISTORY), ReadHistoryTable(rows));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<wxString> newest = {"2026-12-16T07:01:02Z", "restore", "kvd01", "00001111",
                                          "", "", "Update Ok!", "0.0 s", "a.json"};
    const std::vector<wxString> oldest = {
        "2026-12-16T07:01:02Z", "update", "kvd01", "00001111", kOldFirmware, kImage,
        "Code (73)", "2.5 s", "a.json"};
    EXPECT_EQ(rows[0], newest);
    EXPECT_EQ(rows[1], oldest);

    // A backup still there says what it was taken before.
    SettingsBackup b;
    b.takenBefore = kTakenBeforeUpdate;
    b.image = kImage;
    const std::string kept = File("kept.json", BackupToText(b));
    ASSERT_TRUE(AppendHistory(timing.dataFolder,
                              Record("update", "00001111", 73, kept.c_str())));
    rows.clear();
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_HISTORY), ReadHistoryTable(rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].back(), kept + " (taken before the update to 01.047)");

    // Without a history the table is empty, not an error.
    UpdateTiming empty = timing;
    empty.dataFolder = wxString((folder / "none").string());
    frame->SetUpdateTiming(empty);
    rows.clear();
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_HISTORY), ReadHistoryTable(rows));
    EXPECT_TRUE(rows.empty());
}

// An update that failed: the device's backup is offered at the next listing,
// once; "No" writes nothing.
TEST_F(BackupMenusTest, FailedUpdateOffersTheBackupOnce) {
    DevSim& dev = PlugRunning("00001111", "7");
    SettingsBackup b;
    b.model = "kvd01";
    b.productId = 4;
    b.serial = "00001111";
    b.time = "2026-12-16T07:01:02Z";
    b.settings = WholeSnapshot(4);
    wxString path;
    std::string error;
    ASSERT_TRUE(SaveBackup(b, timing.dataFolder, path, error)) << error;
    ASSERT_TRUE(AppendHistory(timing.dataFolder,
                              Record("update", "00001111", 73, path.utf8_string().c_str())));
    WaitForList(1);
    EXPECT_EQ(List()->GetItemText(0, kStatus), kMarked);
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    frame->SetUpdateRunner([](wxWindow*, const DeviceInfo&) { return int(wxID_ABORT); });

    ShownMessage offer;
    wxTEST_DIALOG(
        {
            frame->SelectDevice(0);
            PumpUntil([&] { return offer.shown; }, 3000);
        },
        RecordMessage(offer, wxID_NO));
    EXPECT_EQ(offer.caption, wxString::FromUTF8("Restore settings…"));
    EXPECT_EQ(offer.message, "Restore the settings saved on " + LocalTime("2026-12-16T07:01:02Z") +
                                 "?\n00001111");
    EXPECT_TRUE(offer.style & wxYES_NO);
    EXPECT_TRUE(offer.style & wxNO_DEFAULT) << "a backup the history points to may be older";
    ExpectNoDialog([&] {
        ASSERT_TRUE(RefreshAndWait(*frame));
        PumpFor(100);
    });
    EXPECT_EQ(List()->GetItemText(0, kStatus), kMarked) << "the settings are still owed";
    EXPECT_EQ(BackupTestHook::updateDialogs, 0);
    EXPECT_EQ(Writes(dev), 0);
}

// The whole road through the window: the burn fails and leaves the device in
// its boot loader; the user selects its row and picks the image (the
// interrupted one is preselected). That run is the unfinished update's finish:
// the image, then every setting of the record's backup written and verified,
// and only then "Update Ok!" - no question stands between the two.
TEST_F(BackupMenusTest, RecoveredDeviceGetsItsBackupBack) {
    DevSim& dev = PlugRunning("00001111", "7");
    const nlohmann::json before = Answer(dev, "settings");
    WaitForList(1);

    ShownMessage failed;
    ASSERT_NO_FATAL_FAILURE(FailBurn(dev, failed));
    EXPECT_EQ(failed.caption, "Error!");
    EXPECT_TRUE(failed.message.Contains("choose Finish update")) << failed.message;
    const std::vector<wxString> backups = BackupFilesOf(timing.dataFolder, "00001111");
    ASSERT_EQ(backups.size(), 1u);

    const int interrupted = ChoiceOfImage();
    ASSERT_GE(interrupted, 0);
    ShownChoice chooser;
    ShownMessage finished;
    wxTEST_DIALOG(
        {
            frame->SelectDevice(0);
            PumpUntil([&] { return finished.shown; }, 20000);
        },
        AnswerChoice(chooser, interrupted), RecordMessage(finished));
    EXPECT_EQ(chooser.preselected, interrupted);
    EXPECT_EQ(finished.message, kUpdateOk);
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    EXPECT_EQ(BackupTestHook::updateDialogs, 2) << "the failed update and its finish";
    EXPECT_TRUE(OpenJournals(timing.dataFolder).empty()) << "the finish closed the record";
}

// An update whose program was killed leaves only its journal record: the list
// marks the device, and File > "Finish update" writes the record's backup back
// and closes it.
TEST_F(BackupMenusTest, UnfinishedUpdateIsMarkedAndFinished) {
    DevSim& dev = PlugRunning("00001111", "7");
    WaitForList(1);
    const nlohmann::json before = Answer(dev, "settings");
    const std::string path = (folder / "before.json").string();
    Select(L"00001111");
    ChooseFile(path);
    ShownMessage saved;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_SAVE_SETTINGS), RecordMessage(saved));
    ASSERT_EQ(saved.message, kUpdateOk);
    JournalRecord record;
    record.serial = "00001111";
    record.model = "kvd01";
    record.productId = 4;
    record.image = kImage;
    record.oldFirmware = kOldFirmware;
    record.backup = path;
    record.stage = kJournalBurn;  // killed before the device left its firmware
    std::string error;
    ASSERT_TRUE(WriteJournal(timing.dataFolder, record, error)) << error;
    ASSERT_EQ(dev.Control("seed 99"), "ok");  // the settings lost in the burn
    ASSERT_NE(Answer(dev, "settings"), before);

    ASSERT_TRUE(RefreshAndWait(*frame));
    WaitForList(1);
    EXPECT_EQ(List()->GetItemText(0, kStatus), "update not finished - settings in a backup");
    // A new update would back up the blank settings: "Select" offers to finish
    // the old one instead; "No" starts nothing.
    ShownMessage instead;
    wxTEST_DIALOG(frame->SelectDevice(0), RecordMessage(instead, wxID_NO));
    EXPECT_TRUE(instead.message.Contains(path)) << instead.message;
    EXPECT_EQ(BackupTestHook::updateDialogs, 1) << "only the save ran";
    Select(L"00001111");
    ShownMessage finished;
    wxTEST_DIALOG(Menu(kvd03_configureFrame::ID_MENU_FINISH_UPDATE), RecordMessage(finished));
    EXPECT_EQ(finished.message, kUpdateOk);
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    EXPECT_TRUE(OpenJournals(timing.dataFolder).empty());
    // The only device that needed an update has it: the window ends, as after
    // any update of it.
    EXPECT_TRUE(PumpUntil([&] { return frame.Gone(); }, 5000));
}

// A record that cannot be read marks its device as unfinished too, in words
// of its own; the newest backup of the serial is what finishes it.
TEST_F(BackupMenusTest, DamagedRecordIsMarkedUnfinished) {
    PlugRunning("00001111", "7");
    WaitForList(1);
    EXPECT_EQ(List()->GetItemText(0, 0), "QUORVANTA");
    SettingsBackup backup;
    backup.model = "kvd01";
    backup.productId = 4;
    backup.serial = "00001111";
    wxString path;
    std::string error;
    ASSERT_TRUE(SaveBackup(backup, timing.dataFolder, path, error)) << error;
    fs::create_directories(folder / "journal");
    std::ofstream(fs::path(JournalPath(timing.dataFolder, "00001111").utf8_string()))
        << "{\"format\": \"kvd03-configure update journal\", \"ver";
    ASSERT_TRUE(RefreshAndWait(*frame));
    EXPECT_EQ(List()->GetItemText(0, kStatus), "update not finished - its record is damaged");
    const std::vector<JournalRecord> open = OpenJournals(timing.dataFolder);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(wxString::FromUTF8(open[0].backup), path);
}

// An update whose burn failed leaves its device in its boot loader and its
// record open. The boot-loader row is marked; File > "Finish update" on it
// preselects the journaled image and finishes the record in one run: the
// transfer, the device back under its serial, every setting written back and
// verified, the record closed.
TEST_F(BackupMenusTest, UnfinishedUpdateIsFinishedFromItsBootLoaderRow) {
    DevSim& dev = PlugRunning("00001111", "7");
    const nlohmann::json before = Answer(dev, "settings");
    WaitForList(1);
    ShownMessage failed;
    ASSERT_NO_FATAL_FAILURE(FailBurn(dev, failed));
    JournalRecord record;
    ASSERT_TRUE(ReadJournal(timing.dataFolder, "00001111", record));
    ASSERT_TRUE(record.open);
    EXPECT_EQ(record.stage, kJournalBurn);
    EXPECT_EQ(List()->GetItemText(0, kStatus), "update not finished - settings in a backup");

    const int journaled = ChoiceOfImage();
    ASSERT_GE(journaled, 0);
    ShownChoice chooser;
    ShownMessage finished;
    wxTEST_DIALOG(
        {
            Select(L"1.0.0.0.0.0.A");
            Menu(kvd03_configureFrame::ID_MENU_FINISH_UPDATE);
            PumpUntil([&] { return finished.shown; }, 20000);
        },
        AnswerChoice(chooser, journaled), RecordMessage(finished));
    EXPECT_EQ(chooser.preselected, journaled);
    EXPECT_EQ(finished.message, kUpdateOk);
    EXPECT_EQ(BackupTestHook::updateDialogs, 2);
    ExpectSameSettings(before, Answer(dev, "settings"));
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
    ASSERT_TRUE(ReadJournal(timing.dataFolder, "00001111", record));
    EXPECT_FALSE(record.open);
    EXPECT_TRUE(OpenJournals(timing.dataFolder).empty());
}

}  // namespace
