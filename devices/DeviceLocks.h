// The locks that keep the program's instances (the window, kvd03-cli) apart,
// one lock file each (platform/ProcessLock.h):
//   - per device serial number: held by whichever instance talks to a running
//     device (an update, a restore, a save, or the scan that identifies it);
//     another instance neither opens nor identifies the device meanwhile;
//   - per boot identity (vendor ID, product ID, boot-loader serial number):
//     held from before a device is sent into its boot loader until it is back
//     in its firmware or its update has failed. The boot loaders of a model
//     cannot be told apart, so two instances never have two units of one
//     model in their boot loaders at once.
#pragma once

#include <cstdint>
#include <string>

// File names of the two kinds of lock. The serial lock names the vendor ID and
// the serial number only, so that it can be taken before the device is found.
std::string SerialLockName(const wchar_t* serial);
std::string BootIdentityLockName(uint16_t productId);
