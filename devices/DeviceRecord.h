// Small helpers that fill the fields of a DeviceInfo record during a refresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/DeviceInfo.h"

// Version-column texts that are not versions.
constexpr const wchar_t* kNoVersion = L"--.---";        // unknown, or nothing to offer
constexpr const wchar_t* kVersionToChoose = L"??.???";  // boot loader: the user picks an image

// Longest texts taken from the USB strings.
constexpr size_t kMaxSerialChars = 19;
constexpr size_t kMaxProductNameChars = 99;

// Copies at most maxChars characters of source (null counts as empty) into a
// fixed wide field of N characters, always terminated.
template <size_t N>
void CopyWideField(wchar_t (&field)[N], const wchar_t* source, size_t maxChars = N - 1) {
    size_t n = 0;
    if (source)
        for (; n < maxChars && n + 1 < N && source[n] != L'\0'; ++n) field[n] = source[n];
    field[n] = L'\0';
}

// Same, from 8-bit text; each byte becomes one wide character.
template <size_t N>
void CopyWideField(wchar_t (&field)[N], const char* source) {
    size_t n = 0;
    if (source)
        for (; n + 1 < N && source[n] != '\0'; ++n)
            field[n] = static_cast<wchar_t>(static_cast<unsigned char>(source[n]));
    field[n] = L'\0';
}

// The decimal number at the start of a serial-number string: 0 when it starts
// with no digit; values beyond the field's range stay at INT32_MAX.
int32_t LeadingDecimalValue(const wchar_t* serial);

// A device runs its boot loader when it enumerates under the boot loaders'
// serial numbers: "1.0.0.0.0.0.A" on any product, "12345678" on products 8 to 12.
bool IsBootLoaderSerial(const wchar_t* serial, uint16_t productId);
