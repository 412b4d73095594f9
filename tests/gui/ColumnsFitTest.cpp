// The window's report lists in English and German: every column as wide as
// its header and its texts, every column in sight, and the mark of an
// unfinished update in a column of its own, where it hides none of the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "app/Translations.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "sim/support/SimBus.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/kvd03_configureFrame.h"
#include "ui/ControlNames.h"

namespace {

// A header or a text is cut when it is wider than its column less the margins
// the list draws it within (5 pixels on either side).
constexpr int kMargins = 10;

// Every column of the list holds its header and each of its texts, and the
// columns together fit the list's width.
void ExpectColumnsFit(wxListCtrl* list, const char* what) {
    SCOPED_TRACE(what);
    int total = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(list->GetColumn(column, header));
        const int width = list->GetColumnWidth(column);
        total += width;
        EXPECT_LE(list->GetTextExtent(header.GetText()).x + kMargins, width) << header.GetText();
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const wxString text = list->GetItemText(row, column);
            EXPECT_LE(list->GetTextExtent(text).x + kMargins, width) << text;
        }
    }
    EXPECT_LE(total, list->GetClientSize().x) << "a column is out of sight";
}

// Checks the "Update history" table, then closes it.
class CheckHistoryTable : public wxExpectModalBase<wxDialog, CheckHistoryTable> {
protected:
    int OnInvoked(wxDialog* dialog) const override {
        auto* table =
            wxDynamicCast(wxWindow::FindWindowByName(history_window::kTable, dialog), wxListCtrl);
        EXPECT_NE(table, nullptr);
        if (table != nullptr) {
            EXPECT_EQ(table->GetItemCount(), 1);
            ExpectColumnsFit(table, "the history");
        }
        return wxID_OK;
    }
};

class ColumnsFitTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kvd-gui-columns-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        timing.dataFolder = wxString(folder.string());
        // One update that did not finish, and one that did.
        JournalRecord record;
        record.serial = "00001111";
        record.model = "kvd01";
        record.productId = 4;
        record.image = "QF1A.01.047.0000";
        record.backup = (folder / "00001111-backup.json").string();
        record.stage = kJournalWrite;
        std::string error;
        ASSERT_TRUE(WriteJournal(timing.dataFolder, record, error)) << error;
        HistoryRecord done;
        done.time = "2026-12-16T07:01:02Z";
        done.kind = "update";
        done.model = "kvd01";
        done.serial = "00002222";
        done.oldFirmware = "QF1A.01.040.0000";
        done.newFirmware = "QF1A.01.047.0000";
        done.text = "Update Ok!";
        ASSERT_TRUE(AppendHistory(timing.dataFolder, done));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    UpdateTiming timing;
};

TEST_P(ColumnsFitTest, EveryColumnFitsAndIsInSight) {
    LanguageSetting language(GetParam());
    SetUpTranslations();
    SimBus bus;
    for (const char* serial : {"00001111", "00002222"})
        ASSERT_TRUE(bus.Plug({.pid = 4, .serial = serial,
                              .extraArgs = {"--firmware-version", "QF1A.01.040.0000"}})
                        .Running());
    ASSERT_TRUE(bus.Plug({.pid = 11, .serial = "00011001", .extraArgs = {"--product",
                                                                         "Fennic one"}})
                    .Running());
    FrameHolder frame;
    frame->SetUpdateTiming(timing);
    wxWindow* refresh = wxWindow::FindWindowByName(list_window::kRefreshButton, frame.get());
    ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == 3 && refresh->IsEnabled(); },
                          8000));
    frame->RefreshDeviceList();
    PumpFor(200);
    auto* list = wxDynamicCast(wxWindow::FindWindowByName(list_window::kList, frame.get()),
                               wxListCtrl);
    ASSERT_NE(list, nullptr);
    ExpectColumnsFit(list, "the device list");
    // The unfinished update's mark stands in its own column; the name stays.
    long unfinished = -1;
    for (long row = 0; row < list->GetItemCount(); ++row)
        if (list->GetItemText(row, 1) == "00001111") unfinished = row;
    ASSERT_GE(unfinished, 0);
    EXPECT_EQ("QUORVANTA", list->GetItemText(unfinished, 0));
    EXPECT_EQ(wxGetTranslation("update not finished - settings in a backup"),
              list->GetItemText(unfinished, 5));

    wxCommandEvent history(wxEVT_MENU, kvd03_configureFrame::ID_MENU_HISTORY);
    wxTEST_DIALOG(frame->ProcessWindowEvent(history), CheckHistoryTable());
}

INSTANTIATE_TEST_SUITE_P(Languages, ColumnsFitTest, testing::Values("C", "de_DE.UTF-8"));

}  // namespace
