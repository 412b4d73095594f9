/*
 * Shows the linked libraries in a read-only text control and opens an address when the user clicks
 * it. NoticeText builds the text from a table whose entries ask the libraries for their versions,
 * with tabs between the columns. The constructor creates the window tree, sizes it and puts the
 * text in last. From then on OnUrl reads the clicked address back out of the control and hands it
 * to urlOpener, which SetUrlOpener can replace.
 */
#include "ui/AboutDialog.h"
#include "ui/ControlNames.h"

#include <hidapi.h>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/versioninfo.h>

const long AboutDialog::ID_PANEL1 = wxNewId();
const long AboutDialog::ID_STATICBITMAP1 = wxNewId();
const long AboutDialog::ID_TEXTCTRL1 = wxNewId();
const long AboutDialog::ID_PANEL3 = wxNewId();
const long AboutDialog::ID_BUTTON1 = wxNewId();

namespace {

// The name is a function rather than a string, so the library is asked when the text is built, not
// while statics are initialised.
struct Notice {
    wxString (*library)();  // name and version of the library the program runs with
    const char* licence;
    const char* url;  // the licence text at its publisher
};

wxString WxWidgetsName() {
    return wxGetLibraryVersionInfo().GetVersionString();  // "wxWidgets 3.2.2"
}

wxString HidapiName() {
#if defined(HID_API_VERSION) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 10, 0)
    const char* version = hid_version_str();
    // A null or empty version falls through to the bare name below, which is also what a hidapi
    // header older than 0.10.0 leads to.
    if (version && version[0]) return wxString("hidapi ") + wxString::FromUTF8(version);
#endif
    return "hidapi";
}

// The libraries the program links, with the versions it runs with: wxWidgets
// and hidapi (the C and C++ runtime libraries are the system's).
const Notice kNotices[] = {
    {WxWidgetsName, "wxWindows Library Licence, V3.1", "https://www.wxwidgets.org/about/licence/"},
    {HidapiName, "GNU GPL v3.0", "https://www.gnu.org/licenses/gpl-3.0.html"},
};

// Columns of the notice, counted in characters at the usual tab width of 8.
constexpr size_t kTabWidth = 8;
constexpr size_t kLicenceColumn = 16;
constexpr size_t kSourceColumn = 48;

// Appends tabs to a line until its end reaches `column` (at least one tab).
void TabTo(wxString& line, size_t lineStart, size_t column) {
    size_t at = line.length() - lineStart;
    do {
        line += '\t';
        // Moves to the next multiple of 8: a 15-character name goes from 15 to 16 with one tab, a
        // 6-character one to 8 and then 16 with two.
        at = (at / kTabWidth + 1) * kTabWidth;
    } while (at < column);
}

}  // namespace

wxString NoticeText() {
    // With the English titles, "Library name" (12 characters) and one tab reach column 16;
    // "Licence" then ends at 23 and its four tabs reach 24, 32, 40 and 48.
    wxString text = _("Library name") + "\t" + _("Licence") + "\t\t\t\t" + _("License source");
    text +=
        "\r\n-------------\t------------------------------------\t"
        "-----------------------------------------------------------------------------";
    for (const Notice& n : kNotices) {
        text += "\r\n";
        // Taken after the line break, so columns count from this line's start and not from the
        // start of the whole text.
        const size_t lineStart = text.length();
        text += n.library();
        TabTo(text, lineStart, kLicenceColumn);
        text += n.licence;
        TabTo(text, lineStart, kSourceColumn);
        text += n.url;
    }
    return text;
}

// The base is default-constructed, so no window exists until Create, and the children need it as
// their parent. wxWidgets owns the children and the attached sizers, hence the plain pointers
// without delete.
AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : urlOpener([](const wxString& url) { wxLaunchDefaultBrowser(url); }) {
    Create(parent, id, _("Notices for open source software"), pos, size,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "wxID_ANY");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);

    topPanel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                           about_window::kTopPanel);
    topPanel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    wxBoxSizer* topSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    picture = new wxStaticBitmap(topPanel, ID_STATICBITMAP1,
                                 wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_OTHER),
                                 wxDefaultPosition, wxDefaultSize, 0, about_window::kPicture);
    row->Add(picture, 0, wxALL | wxALIGN_CENTER_VERTICAL, 1);
    // wxTE_AUTO_URL makes the control send the URL events OnUrl depends on; wxTE_DONTWRAP keeps an
    // entry on one line whatever the width.
    noticeText = new wxTextCtrl(topPanel, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition,
                                wxDLG_UNIT(topPanel, wxSize(480, 60)),
                                wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE | wxTE_NO_VSCROLL |
                                    wxTE_DONTWRAP | wxTE_AUTO_URL,
                                wxDefaultValidator, about_window::kNotices);
    noticeText->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    row->Add(noticeText, 5, wxALL | wxEXPAND, wxDLG_UNIT(topPanel, wxSize(5, 0)).GetWidth());
    topSizer->Add(row, 1, wxALL | wxEXPAND, 1);
    topPanel->SetSizer(topSizer);
    sizer->Add(topPanel, 1, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 5);

    bottomPanel = new wxPanel(this, ID_PANEL3, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                              about_window::kBottomPanel);
    wxBoxSizer* bottomSizer = new wxBoxSizer(wxHORIZONTAL);
    okButton = new wxButton(bottomPanel, ID_BUTTON1, _("OK"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, about_window::kOkButton);
    bottomSizer->Add(okButton, 0, wxALL, 5);
    bottomPanel->SetSizer(bottomSizer);
    sizer->Add(bottomPanel, 0, wxALL | wxALIGN_RIGHT, 5);

    SetSizer(sizer);
    // Fit replaces the size the caller passed, and SetSizeHints sets the minimum, so the resizable
    // border cannot shrink the dialog below its content.
    sizer->Fit(this);
    sizer->SetSizeHints(this);
    noticeText->SetValue(NoticeText());

    Bind(wxEVT_BUTTON, &AboutDialog::OnOk, this, ID_BUTTON1);
    Bind(wxEVT_TEXT_URL, &AboutDialog::OnUrl, this, ID_TEXTCTRL1);
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::OnOk(wxCommandEvent&) { Close(); }

void AboutDialog::OnUrl(wxTextUrlEvent& event) {
    const wxMouseEvent& mouse = event.GetMouseEvent();
    // Hovering only changes the cursor; a left-button press opens the address.
    if (mouse.Moving() || !mouse.LeftDown()) return;
    urlOpener(noticeText->GetRange(event.GetURLStart(), event.GetURLEnd()));
}
