// The device family on the USB bus: one vendor ID, seven models told apart by
// their product IDs.
#pragma once

#include <cstdint>

// USB vendor ID of every device of the family (set here, and only here; the
// value is a placeholder until the family's assigned ID is filled in). The udev rule in
// scripts/70-kvd03-configure.rules and the emulator's default use the same value.
constexpr uint16_t DEVICE_VENDOR_ID = 0x3A7D;

// Serial-number strings under which the boot loaders enumerate.
constexpr const wchar_t* kBootSerialGeneric = L"1.0.0.0.0.0.A";  // any product
constexpr const wchar_t* kBootSerial04 = L"12345678";            // products 8 to 12

// Every fact about a model that more than one layer needs. The driver class of
// each product is chosen in drivers/Models.cpp by the same product IDs.
struct ProductEntry {
    uint16_t productId;
    const char* product;        // marketing name
    const char* deviceColumn;   // text of the "Device" column
    bool nameFromUsb;           // application mode: "Name" column from the USB product string
    const char* model;          // driver class name
    const wchar_t* bootSerial;  // serial number under which its boot loader enumerates
    const char* bootMarker;     // how its boot loader names itself (a prefix of its answer)
};

// Scan order of the device list.
constexpr ProductEntry kProducts[] = {
    {7, "Quorvanta Pro", "RGA90EU", true, "kvd03", kBootSerialGeneric, "_KVD03"},
    {4, "Quorvanta", "RGC90EU", false, "kvd01", kBootSerialGeneric, "_KVD01"},
    {8, "Ostrel", "RGA91EU", true, "kvd04", kBootSerial04, "_KVD04"},
    {9, "Ulbe Pro", "RGA92EU", true, "kvd04_92", kBootSerial04, "_KVD04"},
    {10, "Tessily", "RGA93EU", true, "kvd04_93", kBootSerial04, "_KVD04"},
    {11, "Fennic one", "RGB50/51EU", true, "kvd05_94", kBootSerial04, "_K5_BOOT_V"},
    {12, "Fennic neo", "RGB52EU", true, "kvd05_D2", kBootSerial04, "_K5_BOOT_V"},
};
constexpr unsigned kProductCount = sizeof kProducts / sizeof kProducts[0];

// Name shown for product 4 and for every device in its boot loader.
constexpr const char* kDefaultProductName = "QUORVANTA";

inline const ProductEntry* FindProduct(uint16_t productId) {
    for (const ProductEntry& p : kProducts)
        if (p.productId == productId) return &p;
    return nullptr;
}
