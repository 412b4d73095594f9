#include "app/Translations.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

const char kCatalogueName[] = "kvd03-configure";

void AddCatalogueFolder(const wxString& folder) {
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
}

wxString SetUpTranslations() {
    // <prefix>/bin/kvd03-configure finds <prefix>/share/locale; the build
    // tree has the same layout (app/kvd03-configure, share/locale).
    static const bool nextToProgram = [] {
        wxFileName folder(wxStandardPaths::Get().GetExecutablePath());
        folder.RemoveLastDir();
        folder.AppendDir("share");
        folder.AppendDir("locale");
        AddCatalogueFolder(folder.GetPath());
        return true;
    }();
    (void)nextToProgram;

    wxTranslations* translations = new wxTranslations;
    wxTranslations::Set(translations);  // releases the previous one
    translations->SetLanguage(wxLANGUAGE_DEFAULT);
    // The program's texts are written in English: nothing to load for it.
    const wxString language =
        translations->GetBestTranslation(kCatalogueName, wxLANGUAGE_ENGLISH_US);
    if (language.empty() || language.StartsWith("en")) return wxString();
    translations->AddStdCatalog();  // the toolkit's own texts, where installed
    return translations->AddCatalog(kCatalogueName, wxLANGUAGE_ENGLISH_US) ? language : wxString();
}
