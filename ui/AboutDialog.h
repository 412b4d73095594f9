// Help > About: the open-source libraries the program links, with the versions
// it runs with, their licences and where the licence texts are published.
#pragma once

#include <functional>

#include <wx/dialog.h>

class wxButton;
class wxPanel;
class wxStaticBitmap;
class wxTextCtrl;
class wxTextUrlEvent;

// The notice shown in the dialog: CR LF line ends, tab-separated columns
// (library and version, licence, address of the licence text).
wxString NoticeText();

class AboutDialog : public wxDialog {
public:
    // Opens a web address; the default browser unless replaced.
    using UrlOpener = std::function<void(const wxString& url)>;

    AboutDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
    ~AboutDialog() override;

    void SetUrlOpener(UrlOpener opener) { urlOpener = std::move(opener); }

    static const long ID_PANEL1;
    static const long ID_STATICBITMAP1;
    static const long ID_TEXTCTRL1;
    static const long ID_PANEL3;
    static const long ID_BUTTON1;

private:
    void OnOk(wxCommandEvent& event);
    void OnUrl(wxTextUrlEvent& event);

    wxPanel* topPanel = nullptr;
    wxPanel* bottomPanel = nullptr;
    wxStaticBitmap* picture = nullptr;
    wxTextCtrl* noticeText = nullptr;
    wxButton* okButton = nullptr;
    UrlOpener urlOpener;
};
