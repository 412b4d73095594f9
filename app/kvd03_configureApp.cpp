#include "app/kvd03_configureApp.h"

#include <hidapi.h>

#include <wx/cmdline.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/msgout.h>
#include <wx/versioninfo.h>

#include "app/InputFileCheck.h"
#include "app/Translations.h"
#include "engine/SettingsBackup.h"
#include "log/DiagnosticLog.h"
#include "ui/kvd03_configureFrame.h"

namespace {

// kvd03-configure [-h | --help] [--verbose] [input file]
const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "h", "help", wxTRANSLATE("displays help on the command line parameters"),
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "verbose",
     wxTRANSLATE("also prints the diagnostic log on the standard error output"),
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_PARAM, nullptr, nullptr, wxTRANSLATE("input file"), wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_OPTIONAL},
    wxCMD_LINE_DESC_END,
};

// Swallows what the parser would print about arguments it does not know.
class DiscardedOutput : public wxMessageOutput {
protected:
    void Output(const wxString&) override {}
};

}  // namespace

bool kvd03_configureApp::OnInit() {
    // The user's language, before the first text is shown (the usage text too).
    const wxString language = SetUpTranslations();

    wxCmdLineParser parser(kCommandLine, argc, argv);
    // Unknown options and surplus arguments are not worth a message: the
    // parser's complaints (logged or printed) are swallowed and the program
    // goes on.
    DiscardedOutput discarded;
    wxMessageOutput* const output = wxMessageOutput::Set(&discarded);
    const bool wasLogging = wxLog::EnableLogging(false);
    parser.Parse(false);
    wxLog::EnableLogging(wasLogging);
    wxMessageOutput::Set(output);

    if (parser.Found("h")) {
        parser.Usage();
        return false;
    }

    DiagnosticLogOptions logOptions;
    logOptions.folder = logFolder.empty() ? DefaultDataFolder() : logFolder;
    logOptions.echo = parser.Found("verbose") ? stderr : nullptr;
    StartDiagnosticLog(logOptions);
    wxLogVerbose("%s %s started (%s, hidapi %s, language %s)", GetAppName(), KVD_VERSION,
                 wxGetLibraryVersionInfo().GetVersionString(), hid_version_str(),
                 language.empty() ? wxString("en") : language);

    if (parser.GetParamCount() > 0) {
        const wxString path = NormalisedInputPath(CutToCLibraryBytes(parser.GetParam(0)));
        if (!InputPathExists(path)) {
            wxMessageBox(InputNotFoundMessage(path), _("Error!"), wxOK | wxCENTRE);
            return false;
        }
    }

    wxInitAllImageHandlers();
    mainWindow = new kvd03_configureFrame(nullptr, wxID_ANY);
    mainWindow->Show();
    return true;
}
