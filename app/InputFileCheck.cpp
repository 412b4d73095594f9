#include "app/InputFileCheck.h"

#include <string>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/strconv.h>

wxString CutToCLibraryBytes(const wxString& argument, size_t maxBytes) {
    const wxCharBuffer bytes = wxConvLibc.cWC2MB(argument.wc_str());
    if (!bytes.data()) return wxString();
    std::string cut(bytes.data());
    if (cut.size() > maxBytes) cut.resize(maxBytes);
    // A cut through a multi-byte character leaves bytes that do not convert
    // back; drop them so that the path keeps every whole character.
    while (!cut.empty()) {
        const wxString back(cut.c_str(), wxConvLibc);
        if (!back.empty()) return back;
        cut.pop_back();
    }
    return wxString();
}

wxString NormalisedInputPath(const wxString& argument) {
    wxFileName name(argument);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG);
    return name.GetFullPath();
}

bool InputPathExists(const wxString& path) { return wxFileName::Exists(path, wxFILE_EXISTS_ANY); }

wxString InputNotFoundMessage(const wxString& normalisedPath) {
    return _("File") + " <" + normalisedPath + "> " + _("not found!");
}
