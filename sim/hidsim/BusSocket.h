// Host side of one connection to a device process on the simulated bus.
#pragma once

#include <string>
#include <vector>

#include "sim/common/BusWire.h"

namespace hidsim {

// Connects to the device socket at path; -1 when nothing accepts there (an
// absent device or a dead device process).
int ConnectDevice(const std::string& path);

// Sends one whole message; false on failure.
bool SendMessage(int fd, char kind, const void* body, size_t length);

// Sends a describe ('?') or open ('O') request on a fresh connection and waits
// up to timeoutMs for the device's 'D' answer. Bytes that follow the answer
// stay in pending (for an open handle, the first reports).
bool RequestDescription(int fd, char kind, int timeoutMs, buswire::Description& description,
                        std::string& pending);

// The device files of the bus directory named by KVD_HIDSIM_BUS, sorted by
// path; empty when the variable is unset or empty.
std::vector<std::string> ListDeviceSockets();

}  // namespace hidsim
