// GoogleTest main for the GUI tests: a plain wxApp for the whole run, so that
// real windows can be created and shown. Listing the tests needs no display.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "tests/gui/TestDisplay.h"
#include "tests/update/DialogTestSupport.h"

namespace {
bool guiAvailable = false;
}

bool GuiAvailable() { return guiAvailable; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // Never talk to a desktop session's buses from a test.
    wxSetEnv("NO_AT_BRIDGE", "1");
    wxSetEnv("GTK_A11Y", "none");
    wxUnsetEnv("DBUS_SESSION_BUS_ADDRESS");

    gui_test::UseAllottedDisplay();
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    guiAvailable = wxEntryStart(wxArgc, wxArgv);
    // Without a display the tests are skipped; a display that was given but
    // could not be opened is a failure, never a quiet skip.
    wxString display;
    if (!guiAvailable && wxGetEnv("DISPLAY", &display) && !display.empty()) {
        std::fprintf(stderr, "cannot open the display %s\n", display.utf8_str().data());
        return 1;
    }
    const int rc = RUN_ALL_TESTS();
    if (guiAvailable) wxEntryCleanup();
    return rc;
}
