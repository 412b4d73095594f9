// The X display a window test runs on. The window tests click with a display's
// one pointer and keyboard, so no two of them may share a display. ctest hands
// each of them one display of the list in the build's displays.json (one entry,
// "current": the DISPLAY the run was started with); scripts/test starts several
// Xvfb servers and gives ctest a list of them, ids "dN" for the display ":N".
// ctest tells a test its display in the environment:
//   CTEST_RESOURCE_GROUP_0_DISPLAYS=id:d93,slots:1
#pragma once

#include <wx/string.h>
#include <wx/utils.h>

namespace gui_test {

// Call before the toolkit starts: points DISPLAY at the display ctest chose.
// Without one (a test program run by hand) DISPLAY stays as it is.
inline void UseAllottedDisplay() {
    wxString allotted;
    if (!wxGetEnv("CTEST_RESOURCE_GROUP_0_DISPLAYS", &allotted)) return;
    wxString id = allotted.AfterFirst(':').BeforeFirst(',');  // "id:d93,slots:1"
    long number = 0;
    if (id.StartsWith("d") && id.Mid(1).ToLong(&number) && number >= 0)
        wxSetEnv("DISPLAY", wxString::Format(":%ld", number));
}

}  // namespace gui_test
