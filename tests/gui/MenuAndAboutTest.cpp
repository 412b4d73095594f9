// The Help menu: the package list and the about box with its notices.
#include <gtest/gtest.h>

#include <hidapi.h>

#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/versioninfo.h>

#include "log/DiagnosticLog.h"
#include "tests/log/TempDiagnosticLog.h"
#include "package/FirmwareImage.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/AboutDialog.h"
#include "ui/kvd03_configureFrame.h"
#include "ui/ControlNames.h"

namespace {

// Delivers the command straight to the frame's event handler, so no menu has to be opened on
// screen. ProcessEvent returns only when the handler is done, including a modal dialog it runs, so
// callers can check the outcome on the next line. Its result is dropped: an id that nobody handles
// shows up only in the caller's own checks.
void SendMenu(wxFrame& frame, long id) {
    wxCommandEvent event(wxEVT_MENU, static_cast<int>(id));
    frame.GetEventHandler()->ProcessEvent(event);
}

// What the about box showed when it was opened modally.
struct ShownAbout {
    bool shown = false;
    wxString title;
    wxString notice;
};

class RecordAbout : public wxExpectModalBase<AboutDialog, RecordAbout> {
public:
    explicit RecordAbout(ShownAbout& into) : into_(&into) {}

protected:
    int OnInvoked(AboutDialog* dialog) const override {
        into_->shown = true;
        into_->title = dialog->GetTitle();
        if (auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(about_window::kNotices)))
            into_->notice = text->GetValue();
        return wxID_CANCEL;
    }

private:
    // Not owned: the test's record must outlive the expectation. The pointer also lets this const
    // method write to it.
    ShownAbout* into_;
};

// ScreenPointOf searches the notice for these strings and the opened address is compared with
// them, so they must match the notice text character for character.
const char* const kLicenceUrls[] = {
    "https://www.wxwidgets.org/about/licence/",
    "https://www.gnu.org/licenses/gpl-3.0.html",
};

TEST(MainWindow, LayoutTitleAndMenus) {
    FrameHolder frame;
    EXPECT_EQ(wxTheApp->GetAppName(), frame->GetTitle());
    EXPECT_EQ(wxSize(637, 271), frame->GetClientSize());
    ASSERT_EQ(1u, frame->GetIcons().GetIconCount());
    EXPECT_EQ(wxSize(48, 48), frame->GetIcons().GetIconByIndex(0).GetSize());
    using namespace list_window;
    for (const char* name : {kPanel, kList, kSelectButton, kCloseButton, kRefreshButton})
        EXPECT_TRUE(wxWindow::FindWindowByName(name, frame.get())) << name;
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ("Quit\tAlt-F4", bar->FindItem(kvd03_configureFrame::ID_MENU_QUIT)->GetItemLabel());
    EXPECT_EQ("List included firmwares ",
              bar->FindItem(kvd03_configureFrame::ID_MENU_FIRMWARES)->GetHelp());
    EXPECT_EQ("About\tF1", bar->FindItem(kvd03_configureFrame::ID_MENU_ABOUT)->GetItemLabel());
    EXPECT_EQ("Show log", bar->FindItem(kvd03_configureFrame::ID_MENU_SHOW_LOG)->GetItemLabel());
}

// Help > "Show log" hands the log file to the desktop; when nothing can open
// it, or there is none, a message says so (with the file's place).
TEST(MainWindow, ShowLogOpensTheLogFile) {
    TempDiagnosticLog log("kvdshowlog");
    ASSERT_TRUE(log.Started());
    wxLogVerbose("something worth knowing");
    const wxString file = DiagnosticLogFile();
    {
        FrameHolder frame;
        std::vector<wxString> opened;
        bool opens = true;
        // Stands in for the desktop: it records the path and reports through its result whether
        // opening worked. Since `opens` is captured by reference, changing it below steers the
        // next call without setting a new opener.
        frame->SetLogOpener([&](const wxString& path) {
            opened.push_back(path);
            return opens;
        });
        // A log that opens must do so silently; a message box here would fail the test.
        ExpectNoDialog([&] { SendMenu(*frame, kvd03_configureFrame::ID_MENU_SHOW_LOG); });
        EXPECT_EQ(std::vector<wxString>{file}, opened);

        opens = false;
        ShownMessage box;
        wxTEST_DIALOG(SendMenu(*frame, kvd03_configureFrame::ID_MENU_SHOW_LOG), RecordMessage(box));
        EXPECT_TRUE(box.shown);
        // Only the path is required in the text, the remaining wording is left open.
        EXPECT_NE(wxNOT_FOUND, box.message.Find(file)) << box.message;

        StopDiagnosticLog();
        // The earlier calls left their paths here. Emptied now, the list proves that the opener is
        // not even tried once the log is stopped.
        opened.clear();
        ShownMessage none;
        wxTEST_DIALOG(SendMenu(*frame, kvd03_configureFrame::ID_MENU_SHOW_LOG),
                      RecordMessage(none));
        EXPECT_EQ("There is no diagnostic log.", none.message);
        EXPECT_TRUE(opened.empty());
    }
}

TEST(MainWindow, FirmwaresListsEveryPackageImageInOrder) {
    FrameHolder frame;
    ShownMessage box;
    wxTEST_DIALOG(SendMenu(*frame, kvd03_configureFrame::ID_MENU_FIRMWARES), RecordMessage(box));
    ASSERT_TRUE(box.shown);
    EXPECT_EQ("Firmwares", box.caption);
    EXPECT_TRUE(box.style & wxOK);
    // Built from the package table itself, so the test follows when images are added or reordered.
    // Each name brings its own leading line break and tab: for names A and B the text ends in
    // "package:\n\n\tA\n\tB", with an empty line before the first name and no line break after the
    // last.
    wxString expected = "\n\nFirmwares included in package:\n";
    for (const FirmwareImage& image : kFirmwarePackage) expected += wxString("\n\t") + image.name;
    EXPECT_EQ(expected, box.message);
}

TEST(MainWindow, QuitAndCloseEndTheWindow) {
    for (const bool viaMenu : {true, false}) {
        // Each round needs its own window, because the round ends with that window destroyed.
        FrameHolder frame;
        if (viaMenu) {
            SendMenu(*frame, kvd03_configureFrame::ID_MENU_QUIT);
        } else {
            wxCommandEvent click(wxEVT_BUTTON, static_cast<int>(kvd03_configureFrame::ID_BUTTON2));
            frame->GetEventHandler()->ProcessEvent(click);
        }
        // A closed top-level window is deleted later from the event loop, not inside the handler,
        // so the loop has to run before Gone() can become true.
        EXPECT_TRUE(PumpUntil([&] { return frame.Gone(); }, 1000)) << viaMenu;
    }
}

TEST(AboutBox, AboutShowsTheNoticesOfTheLibraries) {
    FrameHolder frame;
    ShownAbout about;
    wxTEST_DIALOG(SendMenu(*frame, kvd03_configureFrame::ID_MENU_ABOUT), RecordAbout(about));
    ASSERT_TRUE(about.shown);
    EXPECT_EQ("Notices for open source software", about.title);

    // The libraries the program links, with the versions it runs with.
    const wxString wxVersion = wxGetLibraryVersionInfo().GetVersionString();
    const wxString hidapiVersion = wxString("hidapi ") + hid_version_str();
    ASSERT_TRUE(wxVersion.StartsWith("wxWidgets 3.")) << wxVersion;
    ASSERT_TRUE(hidapiVersion.StartsWith("hidapi 0.")) << hidapiVersion;
    // Both names are shorter than 16 characters: one tab to the licence column.
    const wxString expected =
        "Library name\tLicence\t\t\t\tLicense source"
        "\r\n-------------\t------------------------------------\t"
        "-----------------------------------------------------------------------------"
        "\r\n" +
        wxVersion +
        "\twxWindows Library Licence, V3.1\thttps://www.wxwidgets.org/about/licence/"
        "\r\n" +
        hidapiVersion + "\tGNU GPL v3.0\t\t\thttps://www.gnu.org/licenses/gpl-3.0.html";
    // Compares the source text with its exact CR LF line ends first; the control's copy is
    // compared separately below.
    EXPECT_EQ(expected, NoticeText());
    // The control may turn CR LF into its own line ends; the rest is kept.
    wxString shown = about.notice;
    // The pair has to go first. Replacing single CRs first would turn "a\r\nb" into "a\n\nb" and
    // double each line break.
    shown.Replace("\r\n", "\n");
    shown.Replace("\r", "\n");
    wxString plain = expected;
    plain.Replace("\r\n", "\n");
    EXPECT_EQ(plain, shown);
}

TEST(AboutBox, F1OpensTheAboutBox) {
    FrameHolder frame;
    // Simulated keys go to whichever window has the keyboard focus, so the frame must have it, and
    // the window system needs a moment to grant it.
    frame->Raise();
    frame->SetFocus();
    PumpFor(100);
    ShownAbout about;
    wxUIActionSimulator sim;
    // The simulated key arrives through the event loop, so the dialog opens during the pumping.
    // The wait therefore belongs inside the code given to wxTEST_DIALOG, whose hook is in place
    // only while that code runs.
    auto pressF1 = [&] {
        sim.Char(WXK_F1);
        PumpUntil([&] { return about.shown; }, 1000);
    };
    wxTEST_DIALOG(pressF1(), RecordAbout(about));
    EXPECT_TRUE(about.shown);
}

class AboutDialogUrls : public testing::Test {
protected:
    void SetUp() override {
        dialog = new AboutDialog(nullptr);
        dialog->SetUrlOpener([this](const wxString& url) { opened.push_back(url); });
        dialog->Show();
        dialog->Raise();
        text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(about_window::kNotices));
        ASSERT_TRUE(text);
        PumpFor(150);
    }
    void TearDown() override { DestroyAndWait(dialog); }

    // Screen position of the middle of the first characters of a text.
    bool ScreenPointOf(const wxString& url, wxPoint& point) {
        const long start = text->GetValue().Find(url);
        if (start == wxNOT_FOUND) return false;
        // Four characters in, the point lies at the "s" of "https", well inside the address and
        // not on its edge.
        const wxPoint client = text->PositionToCoords(start + 4);
        if (client == wxDefaultPosition) return false;
        // The coordinates name the character's top left corner; two pixels right and half a line
        // down lands on the character itself.
        point = text->ClientToScreen(client + wxPoint(2, text->GetCharHeight() / 2));
        return true;
    }

    AboutDialog* dialog = nullptr;
    wxTextCtrl* text = nullptr;
    std::vector<wxString> opened;
};

TEST_F(AboutDialogUrls, LeftClickOnAnAddressOpensItHoveringDoesNot) {
    wxUIActionSimulator sim;
    for (const char* url : kLicenceUrls) {
        wxPoint point;
        ASSERT_TRUE(ScreenPointOf(url, point)) << url;
        opened.clear();
        // Starting one pixel to the left makes the next move a real motion over the address, even
        // if the pointer was already there.
        sim.MouseMove(point + wxPoint(-1, 0));
        PumpFor(30);
        sim.MouseMove(point);
        PumpFor(30);
        EXPECT_TRUE(opened.empty()) << "hovering opened " << url;
        sim.MouseClick();
        ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 1000)) << url;
        // Comparing the whole list also catches a wrong address or a second opening recorded by
        // then.
        EXPECT_EQ(std::vector<wxString>{url}, opened);
    }
}

TEST_F(AboutDialogUrls, OkClosesTheDialog) {
    wxButton* ok = dynamic_cast<wxButton*>(dialog->FindWindow(about_window::kOkButton));
    ASSERT_TRUE(ok);
    EXPECT_EQ("OK", ok->GetLabel());
    wxUIActionSimulator sim;
    sim.MouseMove(ok->GetScreenRect().GetPosition() + ok->GetSize() / 2);
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([&] { return !dialog->IsShown(); }, 1000));
}

}  // namespace
