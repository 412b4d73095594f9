// "Update selected": three emulated devices of three models selected in the
// list are updated side by side by kvd03-cli-sim (short waits) in the box
// dialog; each row ends "Update Ok!" and every device keeps its settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "sim/support/SimBus.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/BoxDialog.h"
#include "ui/kvd03_configureFrame.h"
#include "tests/engine/EngineTestSupport.h"
#include "ui/ControlNames.h"

using namespace list_window;

#ifndef KVD_CLI_PATH
#error KVD_CLI_PATH must name the kvd03-cli-sim executable
#endif

namespace {

struct Unit {
    uint16_t pid;
    const char* serial;
    const char* oldFirmware;
    const char* image;
};
const Unit kUnits[] = {
    {4, "00004712", "QF1A.01.040.0000", "QF1A.01.047.0000"},
    {7, "00007701", "QF3A.01.040.0000", "QF3A.01.051.0000"},
    {8, "00008801", "QF4W.01.070.0000", "QF4W.01.075.0000"},
};

using engine_test::Answer;

// What the box dialog showed once kvd03-cli had ended.
struct ShownBox {
    bool ended = false;
    std::map<std::string, wxString> results;
    std::map<std::string, wxString> names;
    wxString summary;
};

// Lets the box dialog run (the event loop turns while kvd03-cli works), then
// records its rows and summary.
class WatchBox : public wxExpectModalBase<BoxDialog, WatchBox> {
public:
    explicit WatchBox(ShownBox& into) : into_(&into) {}

protected:
    int OnInvoked(BoxDialog* dialog) const override {
        into_->ended = PumpUntil([dialog] { return dialog->Ended(); }, 50000);
        for (const Unit& u : kUnits) {
            into_->results[u.serial] = dialog->ResultOf(u.serial);
            into_->names[u.serial] = dialog->NameOf(u.serial);
        }
        into_->summary = dialog->SummaryText();
        return wxID_OK;
    }

private:
    ShownBox* into_;
};

// Closes the box dialog once the first device is being read (answering its
// question with the expectation that follows), then lets it run to its end.
class StopBox : public wxExpectModalBase<BoxDialog, StopBox> {
public:
    explicit StopBox(ShownBox& into) : into_(&into) {}

protected:
    int OnInvoked(BoxDialog* dialog) const override {
        PumpUntil([dialog] { return dialog->StageOf(kUnits[0].serial) == "Read settings"; },
                  20000);
        dialog->Close();
        into_->ended = PumpUntil([dialog] { return dialog->Ended(); }, 50000);
        for (const Unit& u : kUnits) into_->results[u.serial] = dialog->ResultOf(u.serial);
        into_->summary = dialog->SummaryText();
        return wxID_OK;
    }

private:
    ShownBox* into_;
};

class BoxUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kvd-gui-box-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder / "locks");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The units, each with the given further emulator options, listed in a
    // window that runs kvd03-cli-sim with the short waits and private folders.
    // current: the serial of a unit that already runs the package's image.
    void PlugAndList(const std::vector<std::string>& extra = {}, const char* current = "") {
        for (const Unit& u : kUnits) {
            const bool runsImage = std::string(u.serial) == current;
            std::vector<std::string> args = {"--firmware-version",
                                              runsImage ? u.image : u.oldFirmware, "--seed", "5"};
            args.insert(args.end(), extra.begin(), extra.end());
            DevSim& dev = bus.Plug({.pid = u.pid, .serial = u.serial, .extraArgs = args});
            ASSERT_TRUE(dev.Running());
            before[u.serial] = Answer(dev, "settings");
            devs[u.serial] = &dev;
        }
        UpdateTiming timing;
        timing.dataFolder = wxString::FromUTF8(folder.string());
        timing.lockFolder = (folder / "locks").string();
        frame->SetUpdateTiming(timing);
        frame->SetBoxProgram({KVD_CLI_PATH, "--short-waits"});
        ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == 3; }, 5000));
        list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(kList, frame.get()));
        updateSelected =
            dynamic_cast<wxButton*>(wxWindow::FindWindowByName(kUpdateSelectedButton, frame.get()));
        select = dynamic_cast<wxButton*>(wxWindow::FindWindowByName(kSelectButton, frame.get()));
        ASSERT_TRUE(list && updateSelected && select);
        PumpFor(50);
    }

    // Selects every row and clicks "Update selected".
    ShownBox UpdateAllRows() {
        ShownBox shown;
        ClickUpdateSelected([&] {
            wxTEST_DIALOG(Press(), WatchBox(shown));
        });
        return shown;
    }
    void Press() const {
        wxCommandEvent click(wxEVT_BUTTON, updateSelected->GetId());
        click.SetEventObject(updateSelected);
        updateSelected->ProcessWindowEvent(click);
    }
    template <class Code>
    void ClickUpdateSelected(Code&& click) {
        for (long row = 0; row < 3; ++row)
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        PumpFor(50);
        EXPECT_EQ(3u, frame->SelectedRows().size());
        EXPECT_TRUE(updateSelected->IsEnabled());
        EXPECT_FALSE(select->IsEnabled());
        click();
    }

    // Every setting as it was (those the models count themselves aside).
    void ExpectSettingsKept(const Unit& u) {
        const nlohmann::json now = Answer(*devs[u.serial], "settings");
        const nlohmann::json& was = before[u.serial];
        for (auto it = was.begin(); it != was.end(); ++it) {
            if (it.key() == "127" || it.key() == "163" || it.key() == "165") continue;
            EXPECT_EQ(was[it.key()], now.value(it.key(), nlohmann::json())) << it.key();
        }
    }

    std::filesystem::path folder;
    SimBus bus;
    FrameHolder frame;
    std::map<std::string, nlohmann::json> before;
    std::map<std::string, DevSim*> devs;
    wxListCtrl* list = nullptr;
    wxButton* updateSelected = nullptr;
    wxButton* select = nullptr;
};

TEST_F(BoxUpdateTest, UpdateSelectedRunsThreeDevicesAndKeepsTheirSettings) {
    ASSERT_NO_FATAL_FAILURE(PlugAndList());
    EXPECT_EQ("Update selected", updateSelected->GetLabel());
    // One row selected (after the listing): "Select" only.
    EXPECT_TRUE(select->IsEnabled());
    EXPECT_FALSE(updateSelected->IsEnabled());

    std::map<std::string, wxString> listed;
    for (long row = 0; row < list->GetItemCount(); ++row)
        listed[list->GetItemText(row, 1).ToStdString()] = list->GetItemText(row, 0);
    const ShownBox shown = UpdateAllRows();
    ASSERT_TRUE(shown.ended) << "kvd03-cli did not end";
    for (const Unit& u : kUnits) {
        SCOPED_TRACE(u.serial);
        EXPECT_EQ("Update Ok!", shown.results.at(u.serial)) << shown.summary;
        EXPECT_EQ(listed.at(u.serial), shown.names.at(u.serial)) << "named as the list names it";
        EXPECT_EQ(u.image, Answer(*devs[u.serial], "status").value("firmware", ""));
        ExpectSettingsKept(u);
        EXPECT_NE(shown.summary.Find(wxString::FromUTF8(u.serial)), wxNOT_FOUND);
    }
    EXPECT_NE(shown.summary.Find("settings verified: yes"), wxNOT_FOUND) << shown.summary;
    // The list is read again afterwards.
    EXPECT_TRUE(frame->RefreshTimer().IsRunning());
}

// File > "Update all": the rows come from kvd03-cli's events, named as the
// list names the devices; the unit already on the package's image is "up to
// date" with its version, and nothing in the window names the command line.
TEST_F(BoxUpdateTest, UpdateAllNamesTheDevicesAsTheListDoes) {
    ASSERT_NO_FATAL_FAILURE(PlugAndList({}, kUnits[0].serial));
    std::map<std::string, wxString> listed;
    for (long row = 0; row < list->GetItemCount(); ++row)
        listed[list->GetItemText(row, 1).ToStdString()] = list->GetItemText(row, 0);
    ShownBox shown;
    wxTEST_DIALOG(frame->UpdateAll(), WatchBox(shown));
    ASSERT_TRUE(shown.ended) << "kvd03-cli did not end";
    EXPECT_EQ("Up to date (01.047)", shown.results.at(kUnits[0].serial)) << shown.summary;
    for (const Unit& u : kUnits) {
        SCOPED_TRACE(u.serial);
        EXPECT_EQ(listed.at(u.serial), shown.names.at(u.serial));
        if (&u != &kUnits[0]) {
            EXPECT_EQ("Update Ok!", shown.results.at(u.serial));
        }
    }
    EXPECT_FALSE(shown.summary.Contains("What to do")) << shown.summary;
    EXPECT_FALSE(shown.summary.Contains("--")) << shown.summary;
    EXPECT_FALSE(shown.summary.Contains("kvd0")) << shown.summary;
}

// Devices that want their password: the workers have none to give, nothing
// is written, and the window says what to do (its own action, not the command
// line's option).
TEST_F(BoxUpdateTest, DevicesWithAPasswordAreLeftAloneWithTheWindowsAdvice) {
    ASSERT_NO_FATAL_FAILURE(PlugAndList({"--password", "demo"}));
    const ShownBox shown = UpdateAllRows();
    ASSERT_TRUE(shown.ended) << "kvd03-cli did not end";
    for (const Unit& u : kUnits) {
        SCOPED_TRACE(u.serial);
        EXPECT_EQ("Not updated: it wants a password. Select it alone in the list and press "
                  "Select, which asks for it.",
                  shown.results.at(u.serial));
        EXPECT_EQ(0u, Answer(*devs[u.serial], "status")
                          .value("firmware", "")
                          .rfind(u.oldFirmware, 0));
        ExpectSettingsKept(u);
    }
    EXPECT_EQ(wxNOT_FOUND, shown.summary.Find("--password-file")) << shown.summary;
}

// Closing the dialog while the devices are updated asks, then stops them at
// their safe points: each device ends updated, or untouched, or its row says
// how to finish it; never a device without its settings and no word.
TEST_F(BoxUpdateTest, ClosingAsksThenStopsEveryDeviceAtASafePoint) {
    ASSERT_NO_FATAL_FAILURE(PlugAndList());
    ShownBox shown;
    ShownMessage asked;
    ClickUpdateSelected([&] {
        wxTEST_DIALOG(Press(), StopBox(shown),
                      RecordMessage(asked, wxID_YES));
    });
    ASSERT_TRUE(shown.ended) << "kvd03-cli did not stop";
    EXPECT_TRUE(asked.shown);
    EXPECT_NE(wxNOT_FOUND, asked.message.Find("Stop them?")) << asked.message;
    int stopped = 0;
    for (const Unit& u : kUnits) {
        SCOPED_TRACE(u.serial);
        stopped += shown.results.at(u.serial) != "Update Ok!" ? 1 : 0;
        const std::string firmware = Answer(*devs[u.serial], "status").value("firmware", "");
        const wxString result = shown.results.at(u.serial);
        if (result.Contains("choose Finish update")) continue;  // the window's way back
        if (firmware == u.image) {
            EXPECT_EQ("Update Ok!", result);
        } else {
            EXPECT_EQ(0u, firmware.rfind(u.oldFirmware, 0)) << firmware;
            EXPECT_TRUE(result.StartsWith("Not updated")) << result;
        }
        ExpectSettingsKept(u);
    }
    EXPECT_GE(stopped, 1) << "stopped while the first device was read: " << shown.summary;
}

// What the dialog says of each device, from the events kvd03-cli writes (a
// stand-in program prints them): the window's names, its own sentences and
// actions (no option of the command line), a "what to do" for each device that
// did not end well, the silent one too, and texts that wrap inside the window.
TEST(BoxDialogWordsTest, EachOutcomeInTheWindowsWords) {
    using Json = nlohmann::json;
    struct Case {
        const char* serial;
        std::vector<Json> events;  // the device's, without "event" and "device"
        const char* shown;         // its result as the row shows it
        bool todo;                 // it has a line under "What to do:"
    };
    const Case cases[] = {
        {"00004712",
         {{{"event", "device"}, {"model", "kvd01"}, {"from", "QF1A.01.040.0000-"},
           {"to", "QF1A.01.047.0000"}},
          {{"event", "result"}, {"result", "ok"}, {"exit", 0}, {"settingsVerified", true}}},
         "Update Ok!", false},
        {"00004713",
         {{{"event", "skipped"}, {"reason", "upToDate"},
           {"advice", "it is up to date (01.047) (--reinstall flashes it again)"}},
          {{"event", "result"}, {"result", "skipped"}, {"exit", 0}, {"reason", "upToDate"}}},
         "Up to date (01.047)", false},
        {"00004714",
         {{{"event", "result"}, {"result", "not done"}, {"exit", 4}, {"reason", "password"},
           {"advice", "the device wants a password: use --password-file"}}},
         "Not updated: it wants a password. Select it alone in the list and press Select, which "
         "asks for it.",
         true},
        {"00011001",
         {{{"event", "device"}, {"model", "kvd05_94"}, {"from", "QF5A.02.010.0000-"},
           {"to", "QF5A.02.014.0000"}},
          {{"event", "result"}, {"result", "failed"}, {"exit", 1}, {"code", 60},
           {"advice", "... run kvd03-cli recover 00011001"}, {"backup", "/b/00011001.json"},
           {"recover", "kvd03-cli recover 00011001"}, {"settingsVerified", false}}},
         "Failed: Code (60). The device runs its new firmware but did not open a session: its "
         "settings were not written back. Its settings are saved in /b/00011001.json. To finish "
         "the update: select it in the list and choose Finish update.",
         true},
        // Silent: no result came; or one that says neither a code nor a reason.
        {"00004715", {{{"event", "stage"}, {"stage", "read"}}},
         "No result. Check the device in the list; if it says \"update not finished\", select it "
         "and use File > Finish update.",
         true},
        {"00004716",
         {{{"event", "result"}, {"result", "failed"}, {"exit", 1},
           {"advice", "its worker ended (status 9) without a result; run kvd03-cli update"}}},
         "No result. Check the device in the list; if it says \"update not finished\", select it "
         "and use File > Finish update.",
         true},
    };
    const std::filesystem::path events =
        std::filesystem::temp_directory_path() /
        ("kvd-box-words-" + std::to_string(std::random_device()()) + ".jsonl");
    {
        std::ofstream out(events);
        for (const Case& c : cases)
            for (Json e : c.events) {
                e["device"] = c.serial;
                out << e.dump() << "\n";
            }
    }
    std::vector<BoxDialog::Device> chosen;
    for (const char* serial : {"00004712", "00004713", "00004714", "00004715"})
        chosen.push_back(
            {serial, "QUORVANTA", serial == std::string("00004713") ? "01.047" : "01.040"});
    BoxDialog dialog(nullptr, chosen);
    dialog.Show();
    ASSERT_TRUE(dialog.Start({"/bin/cat", events.string()}));
    ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 10000));
    PumpFor(100);
    std::filesystem::remove(events);
    const wxString summary = dialog.SummaryText();
    const wxString todo = summary.Mid(summary.Find("What to do:"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(c.shown, dialog.ResultOf(c.serial));
        EXPECT_EQ(c.todo, todo.Contains(c.serial)) << summary;
    }
    EXPECT_EQ("Fennic one", dialog.NameOf("00011001")) << "the list's name, not the model's code";
    EXPECT_TRUE(summary.Contains("QUORVANTA 00004713: Up to date (01.047)\n")) << summary;
    EXPECT_TRUE(summary.Contains("00011001: Failed: Code (60), backup: /b/00011001.json\n"))
        << summary;
    EXPECT_TRUE(summary.Contains("01.040 -> 01.047, Update Ok!, settings verified: yes"))
        << summary;
    for (const wxString& text : {summary, dialog.ResultOf("00004714")}) {
        EXPECT_FALSE(text.Contains("--")) << text;
        EXPECT_FALSE(text.Contains("kvd03-cli")) << text;
        EXPECT_FALSE(text.Contains("kvd05")) << text;
    }
    // Every line of every text fits its place, inside the rows' width: none is cut.
    wxWindow* rowPanel = wxWindow::FindWindowByName("BoxRows", &dialog);
    ASSERT_NE(rowPanel, nullptr);
    for (wxWindow* child : rowPanel->GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child) == nullptr) continue;
        EXPECT_LE(child->GetRect().GetRight(), rowPanel->GetClientSize().x) << child->GetLabel();
        for (const wxString& line : wxSplit(child->GetLabel(), '\n'))
            EXPECT_LE(child->GetTextExtent(line).x, child->GetSize().x) << line;
    }
}

}  // namespace
