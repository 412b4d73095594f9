// The firmware package as the device list expects it, written out here
// independently of the build's own table.
#pragma once

#include <cstdint>

struct ExpectedImage {
    const char* name;
    uint32_t standInSize;  // size of the generated stand-in image
    char dataType;         // '3' (S3 data, S7 end) or '2' (S2 data, S8 end)
};

constexpr ExpectedImage kExpectedPackage[] = {
    {"QF1A.01.047.0000", 486318, '3'},
    {"QF1D.01.047.0000", 484094, '3'},
    {"QF1E.01.047.0000", 486862, '3'},
    {"QF1E.01.047.0001", 486862, '3'},
    {"QF1N.01.017.0000", 423598, '3'},
    {"QF1N.01.017.0001", 423598, '3'},
    {"QF1P.01.047.0000", 490238, '3'},
    {"QF1P.01.047.0001", 489086, '3'},
    {"QF1P.01.047.0002", 489134, '3'},
    {"QF3A.01.051.0000", 565142, '3'},
    {"QF3E.01.051.0000", 561782, '3'},
    {"QF3E.01.051.0003", 561782, '3'},
    {"QF3N.01.018.0000", 488294, '3'},
    {"QF3N.01.018.0001", 488374, '3'},
    {"QF3P.01.051.0000", 568438, '3'},
    {"QF3S.01.051.0000", 529094, '3'},
    {"QF4B.01.075.0000", 713652, '2'},
    {"QF4E.01.075.0000", 681790, '2'},
    {"QF4P.01.075.0000", 686402, '2'},
    {"QF4W.01.075.0000", 659550, '2'},
    {"QF5P.01.071.0000", 1051564, '2'},
    {"QF5P.02.010.0000-20230609-140439-3700a7a4-master", 1361484, '2'},
};
constexpr unsigned kExpectedImageCount = sizeof kExpectedPackage / sizeof kExpectedPackage[0];
