// What tells the seven models apart besides their catalogues.
#pragma once

#include <cstdint>

#include "drivers/Catalogue.h"

struct ModelTraits {
    const char* name;    // class name, for messages and tests
    uint16_t productId;  // its entry in the product table (boot-loader
                         // serial number and marker)
    const Catalogue& (*catalogue)();
    bool (*acceptsImage)(const char* imageName);
    bool levelConverted;  // level kept as (v >> 1) + 25 (kvd01)
    bool gpsSearchGsd4;   // GPS text moves to byte 4 when "GSD4" is found (kvd01)
    bool family05;        // 05 family: second version and serial forms, "Parse failed",
                          // GSM text of 49 characters, conditional GPS text, feature 6,
                          // no radio version in message 131, file service, waits for
                          // the links to end when destroyed
    bool salesCode80;     // HandleMessage reads the sales code of message 80 (kvd05_94)
};
