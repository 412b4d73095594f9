// <windows.h> and the conversion of the UTF-16 of the Win32 calls to and from
// UTF-8 (Narrow, Widen: common/WideText.h), for the Windows files of platform/
// (Windows builds only).
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/WideText.h"

#endif  // _WIN32
