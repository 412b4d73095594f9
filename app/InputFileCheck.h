// The check of the optional input-file argument at start-up: the file is never
// opened, the program only insists that something exists under the path.
#pragma once

#include <cstddef>

#include <wx/string.h>

// Longest argument, in bytes of the C library's 8-bit encoding, that the check
// looks at; longer arguments are cut.
constexpr size_t kMaxInputArgumentBytes = 99;

// The argument as the C library's 8-bit encoding sees it: converted, cut to at
// most maxBytes bytes (never inside a multi-byte character) and converted back.
// An argument the encoding cannot express becomes the empty string.
wxString CutToCLibraryBytes(const wxString& argument, size_t maxBytes = kMaxInputArgumentBytes);

// The full path the argument names: "." and ".." resolved, "~" expanded, made
// absolute against the current directory, short names expanded.
wxString NormalisedInputPath(const wxString& argument);

// True when anything exists under the path: a file, a directory or any other
// kind of file system object.
bool InputPathExists(const wxString& path);

// The message shown when nothing exists under the normalised path.
wxString InputNotFoundMessage(const wxString& normalisedPath);
