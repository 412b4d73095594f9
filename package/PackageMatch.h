// Which image of the built-in firmware package fits a device, the choice
// offered for a device in its boot loader, and the package list shown by the
// "Firmwares" command. Free functions on wxBase, used by the device list window
// and its image chooser.
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/string.h>

#include "common/DeviceInfo.h"
#include "package/FirmwareImage.h"

// Image names and device version texts share one 16-character layout:
// "QF1A.01.047.0000" = family, line digit, variant letter, major version,
// minor version, hardware variant. Names may carry more text after that.
constexpr unsigned kVersionTextLength = 16;

// Characters of an image name kept in DeviceInfo::imageName by the automatic
// match (the chooser keeps the whole name).
constexpr unsigned kMatchedImageNameLength = 41;

// Finds the package image for a device that runs its application firmware,
// from its version text and d.salesCode / d.identityBlock. Found: fills
// d.imageIndex, d.packageVersion, d.imageName (cut to 41 characters) and
// d.imageFound = 1, and returns true; the caller counts the device as
// updatable. Not found, or a version text shorter than 16 characters or null:
// returns false and leaves d unchanged.
bool MatchPackageImage(const char* versionText, DeviceInfo& d);

// Appends name and index of every image that fits productId, in package order;
// returns how many were appended (0 for an unknown product).
int ListCompatibleImages(uint16_t productId, wxArrayString& names, wxArrayInt& indices);

// Short version shown in the lists: positions 5, 6, '.', 8, 9, 10 of a name or
// version text, e.g. "01.047". A text shorter than 11 characters (or null)
// gives "--.---".
void ShortVersion(const char* name16, wchar_t out[7]);

// Text of the "Firmwares" message: the translated heading, then "\n\t" and the
// full name of every image in package order.
wxString FirmwaresMessageText();

// The image the user picked in the chooser: d.imageIndex and the full,
// uncut d.imageName. False (d unchanged) for an index outside the package.
bool ApplyChosenImage(DeviceInfo& d, int index);

// Compares the version fields (major, then minor version: "01.047") of two
// version texts or image names: <0 when a is older, 0 when the same, >0 when
// newer. 0 as well when either is shorter than 16 characters or its field is
// not digits (nothing known to compare).
int CompareVersionFields(const char* a, const char* b);

// Package entry by index, nullptr outside 0..kFirmwareImageCount-1.
const FirmwareImage* PackageImage(int index);
