// The language of the program's texts: chosen from the user's system settings
// at start-up, looked up in the compiled catalogues (<folder>/<language>/
// LC_MESSAGES/kvd03-configure.mo). wxBase only: usable without the GUI.
#pragma once

#include <wx/string.h>

// The catalogue's name (its .mo file without the extension).
extern const char kCatalogueName[];

// Adds a folder in which the catalogues are looked up, before the default
// ones. By default the program looks next to itself (<program folder>/../
// share/locale: the installed layout and the build tree) and in the system's
// locale folders.
void AddCatalogueFolder(const wxString& folder);

// Replaces the toolkit's translations by those of the user's language: on
// Unix from LANGUAGE, LC_ALL, LC_MESSAGES or LANG, on Windows the user's UI
// language. No system locale has to exist for it; the C library's locale is
// left alone. Call again after changing those settings. Returns the language
// of the catalogue found ("de", ...), empty when the texts stay English.
wxString SetUpTranslations();
