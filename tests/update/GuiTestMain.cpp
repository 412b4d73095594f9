// GoogleTest main for the GUI tests: a plain wxApp for the whole run, so that
// real windows can be created and shown. Listing the tests needs no display.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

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

    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    guiAvailable = wxEntryStart(wxArgc, wxArgv);
    const int rc = RUN_ALL_TESTS();
    if (guiAvailable) wxEntryCleanup();
    return rc;
}
