// Start-up: the command line of the program, driven through the application
// object's OnInit inside this process.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgout.h>
#include <wx/strconv.h>
#include <wx/toplevel.h>

#include "app/InputFileCheck.h"
#include "app/Translations.h"
#include "log/DiagnosticLog.h"
#include "app/kvd03_configureApp.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/kvd03_configureFrame.h"
#include "ui/ControlNames.h"

using namespace list_window;

namespace {

// Collects what the command-line parser prints (its usage text).
class CapturedOutput : public wxMessageOutput {
public:
    wxString text;

protected:
    void Output(const wxString& str) override { text += str; }
};

class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        app = static_cast<kvd03_configureApp*>(wxTheApp);
        savedArgs = app->argv.GetArguments();
        savedCwd = wxGetCwd();
        previousOutput = wxMessageOutput::Set(&output);
        tempDir = wxFileName::CreateTempFileName("kvdgui");
        wxRemoveFile(tempDir);
        ASSERT_TRUE(wxMkdir(tempDir));
    }

    void TearDown() override {
        if (app->MainWindow()) DestroyAndWait(app->MainWindow());
        wxMessageOutput::Set(previousOutput);
        wxSetWorkingDirectory(savedCwd);
        SetArguments(savedArgs);
        wxFileName::Rmdir(tempDir, wxPATH_RMDIR_RECURSIVE);
    }

    void SetArguments(const wxArrayString& args) {
        wideArgs.clear();
        for (const wxString& a : args) wideArgs.push_back(a.ToStdWstring());
        pointers.clear();
        for (std::wstring& a : wideArgs) pointers.push_back(&a[0]);
        pointers.push_back(nullptr);
        app->argc = static_cast<int>(args.size());
        app->argv.Init(app->argc, pointers.data());
    }

    // Runs OnInit with "kvd03-configure" followed by args.
    bool Start(std::vector<wxString> args) {
        wxArrayString all;
        all.push_back("kvd03-configure");
        for (const wxString& a : args) all.push_back(a);
        SetArguments(all);
        return app->kvd03_configureApp::OnInit();
    }

    // Starts with args and expects the "not found" box; returns its text.
    wxString StartExpectingNotFound(std::vector<wxString> args) {
        ShownMessage box;
        bool started = true;
        wxTEST_DIALOG(started = Start(args), RecordMessage(box));
        EXPECT_FALSE(started);
        EXPECT_TRUE(box.shown);
        EXPECT_EQ("Error!", box.caption);
        EXPECT_TRUE(box.style & wxOK);
        return box.message;
    }

    bool MainWindowOpen() const { return app->MainWindow() && app->MainWindow()->IsShown(); }
    static bool NoWindowOpen() { return wxTopLevelWindows.IsEmpty(); }

    kvd03_configureApp* app = nullptr;
    wxArrayString savedArgs;
    std::vector<std::wstring> wideArgs;
    std::vector<wchar_t*> pointers;
    CapturedOutput output;
    wxMessageOutput* previousOutput = nullptr;
    wxString tempDir;
    wxString savedCwd;
};

TEST_F(StartupTest, HelpShowsUsageAndEndsWithoutWindow) {
    for (const char* option : {"-h", "--help"}) {
        output.text.clear();
        EXPECT_FALSE(Start({option})) << option;
        EXPECT_NE(wxNOT_FOUND, output.text.Find("displays help on the command line parameters"))
            << option << ": " << output.text;
        EXPECT_NE(wxNOT_FOUND, output.text.Find("input file")) << option;
        EXPECT_TRUE(NoWindowOpen()) << option;
    }
}

TEST_F(StartupTest, NoArgumentOpensTheDeviceList) {
    EXPECT_TRUE(Start({}));
    EXPECT_TRUE(MainWindowOpen());
}

// --verbose is one more switch: the program starts as without it, and the
// start is in the diagnostic log (here in the tests' temporary folder).
TEST_F(StartupTest, VerboseStartsNormallyAndTheStartIsLogged) {
    EXPECT_FALSE(Start({"--help"}));
    EXPECT_NE(wxNOT_FOUND, output.text.Find("--verbose")) << output.text;
    bool started = false;
    ExpectNoDialog([&] { started = Start({"--verbose"}); });
    EXPECT_TRUE(started);
    EXPECT_TRUE(MainWindowOpen());
    const wxString log = DiagnosticLogFile();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.StartsWith(wxFileName::GetTempDir())) << log;
    wxString text;
    ASSERT_TRUE(wxFFile(log, "rb").ReadAll(&text));
    EXPECT_NE(wxNOT_FOUND, text.Find(" started (wxWidgets 3.")) << text;
}

TEST_F(StartupTest, UnknownOptionsAndSurplusArgumentsAreIgnoredSilently) {
    const wxString file = tempDir + "/present.txt";
    ASSERT_TRUE(wxFFile(file, "w").IsOpened());
    // No dialog may appear.
    bool started = false;
    ExpectNoDialog([&] { started = Start({file, "--bogus", "-x", "surplus", "more"}); });
    EXPECT_TRUE(started);
    EXPECT_TRUE(MainWindowOpen());
    EXPECT_TRUE(output.text.empty()) << output.text;
}

TEST_F(StartupTest, ExistingFileOrDirectoryStartsNormally) {
    const wxString file = tempDir + "/settings.bin";
    ASSERT_TRUE(wxFFile(file, "w").IsOpened());
    for (const wxString& path : {file, tempDir, tempDir + "/./sub/../settings.bin"}) {
        if (path.Contains("sub")) {
            ASSERT_TRUE(wxMkdir(tempDir + "/sub"));
        }
        bool started = false;
        ExpectNoDialog([&] { started = Start({path}); });
        EXPECT_TRUE(started) << path;
        EXPECT_TRUE(MainWindowOpen()) << path;
        DestroyAndWait(app->MainWindow());
    }
}

TEST_F(StartupTest, MissingFileIsReportedWithItsNormalisedPath) {
    ASSERT_TRUE(wxSetWorkingDirectory(tempDir));
    const wxString cwd = wxGetCwd();
    const struct {
        std::vector<wxString> arguments;
        wxString shownPath;
    } cases[] = {
        {{"./a/../missing.txt"}, cwd + "/missing.txt"},
        {{"missing dir/file"}, cwd + "/missing dir/file"},
        {{"~/kvd-missing-input.bin"}, wxGetHomeDir() + "/kvd-missing-input.bin"},
        {{"/kvd-no-such-dir/x/../y.bin"}, "/kvd-no-such-dir/y.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("File <" + c.shownPath + "> not found!", StartExpectingNotFound(c.arguments))
            << c.arguments.back();
        EXPECT_TRUE(NoWindowOpen()) << c.arguments.back();
        EXPECT_TRUE(output.text.empty()) << output.text;
    }
}

TEST_F(StartupTest, ArgumentIsCutTo99BytesBeforeTheCheck) {
    // An existing file whose path is longer than 99 bytes: the check only
    // sees its first 99 bytes, under which nothing exists.
    wxString path = tempDir + "/";
    while (path.length() < 99) path += "d";
    const wxString cut = path.Left(99);
    path += "-tail.txt";
    ASSERT_TRUE(wxFFile(path, "w").IsOpened());
    ASSERT_FALSE(wxFileName::Exists(cut));
    EXPECT_EQ("File <" + cut + "> not found!", StartExpectingNotFound({path}));
}

TEST_F(StartupTest, ArgumentThatTheCLibraryCannotEncodeIsTestedAsCurrentDirectory) {
    // A lone surrogate has no 8-bit encoding in any C library locale.
    const wxString unencodable = wxString(L"missing-\xD800-name");
    ASSERT_FALSE(wxConvLibc.cWC2MB(unencodable.wc_str()).data());
    bool started = false;
    ExpectNoDialog([&] { started = Start({unencodable}); });
    EXPECT_TRUE(started);
    EXPECT_TRUE(MainWindowOpen());
}

// The program takes its language from the user's settings at start-up (no
// German system locale needs to exist for it). Device texts are never
// translated; a language without a catalogue keeps the English texts.
TEST_F(StartupTest, TextsFollowTheUsersLanguage) {
    const struct {
        const char* lang;
        const char* help;  // one line of the usage text
        const char* select, *refresh, *close, *fileMenu, *deviceColumn, *foundBox;
    } cases[] = {
        {"de_DE.UTF-8", "zeigt die Hilfe zu den Kommandozeilenparametern an", "Auswählen",
         "Liste aktualisieren", "Schließen", "&Datei", "Gerät", "Gefundene Geräte "},
        {"fr_FR.UTF-8", "displays help on the command line parameters", "Select", "Refresh list",
         "Close", "&File", "Device", "Found Devices "},
        {"C", "displays help on the command line parameters", "Select", "Refresh list", "Close",
         "&File", "Device", "Found Devices "},
    };
    for (const auto& c : cases) {
        LanguageSetting setting(c.lang);
        output.text.clear();
        EXPECT_FALSE(Start({"--help"})) << c.lang;
        EXPECT_NE(wxNOT_FOUND, output.text.Find(wxString::FromUTF8(c.help)))
            << c.lang << ": " << output.text;

        ASSERT_TRUE(Start({})) << c.lang;
        kvd03_configureFrame* frame = app->MainWindow();
        ASSERT_TRUE(frame);
        auto label = [&](const char* name) {
            wxWindow* w = wxWindow::FindWindowByName(name, frame);
            return w ? w->GetLabel() : wxString("<none: ") + name + ">";
        };
        EXPECT_EQ(wxString::FromUTF8(c.select), label(kSelectButton)) << c.lang;
        EXPECT_EQ(wxString::FromUTF8(c.close), label(kCloseButton)) << c.lang;
        EXPECT_EQ(wxString::FromUTF8(c.refresh), label(kRefreshButton)) << c.lang;
        EXPECT_EQ(wxString::FromUTF8(c.fileMenu), frame->GetMenuBar()->GetMenuLabel(0)) << c.lang;
        auto* list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(kList, frame));
        ASSERT_TRUE(list);
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(list->GetColumn(2, column));
        EXPECT_EQ(wxString::FromUTF8(c.deviceColumn), column.GetText()) << c.lang;
        auto* box = dynamic_cast<wxStaticBox*>(list->GetParent());
        ASSERT_TRUE(box);
        EXPECT_EQ(wxString::FromUTF8(c.foundBox), box->GetLabel()) << c.lang;
        DestroyAndWait(frame);
    }
}

// The cut counts bytes of the C library's encoding and never splits a
// character: a split character would not convert back and the whole path
// would silently become the current directory.
TEST(CutToCLibraryBytes, CountsBytesAndKeepsWholeCharacters) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    struct Case {
        const wchar_t* argument;
        size_t maxBytes;
        const wchar_t* expected;
    } const cases[] = {
        {L"short", 99, L"short"},
        {L"abcdef", 4, L"abcd"},
        {L"ab\u00e9cd", 3, L"ab"},       // the 2-byte e-acute would be split: dropped
        {L"ab\u00e9cd", 4, L"ab\u00e9"},
        {L"\u20ac\u20ac", 5, L"\u20ac"},  // 3-byte euro signs
        {L"", 99, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wxString(c.expected), CutToCLibraryBytes(c.argument, c.maxBytes))
            << wxString(c.argument).utf8_str() << " / " << c.maxBytes;
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
