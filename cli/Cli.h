// kvd03-cli: the update without a window, for technicians with a box of
// devices and for scripts. The same engine, package, drivers and link as the
// program's window.
#pragma once

#include <string>
#include <vector>

#include "common/DeviceInfo.h"
#include "update/UpdateEngine.h"

// Exit status, for scripts. With several devices the first failure's status.
enum CliExit : int {
    kExitOk = 0,            // every update done, or the list printed
    kExitUpdateFailed = 1,  // an update failed ("Code (N)"), or a setting was not written
    kExitUsage = 2,         // bad command line
    kExitNoDevice = 3,      // no such device, nothing to update, or no fitting image
    kExitNotDone = 4,       // ended without updating: no session, or no password given
    kExitUnreachable = 5,   // the device's link never came up: nothing was done
};

struct CliOptions {
    bool json = false;
    bool all = false;
    std::string serial;        // update SERIAL
    std::string image;         // --image NAME
    std::string passwordFile;  // --password-file F
    UpdateTiming timing;
};

// Texts of a device record as printed.
std::string Narrow(const wchar_t* text);
const char* ModeOf(const DeviceInfo& d);  // "app" or "boot"

int RunList(const CliOptions& options);
int RunUpdate(const CliOptions& options);

// One line on standard error, prefixed with the program's name.
void Complain(const std::string& text);
