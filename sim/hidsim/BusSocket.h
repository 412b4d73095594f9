// Host side of one connection to a device process on the simulated bus.
//
// A device's file on the bus is either a Unix-domain socket (Linux) or a plain
// file holding "tcp 127.0.0.1:PORT", a loopback port (the emulator's TCP
// transport; the only one on Windows). BusSocketPosix.cpp and BusSocketWin.cpp
// hold the system calls; this file's functions are the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/common/BusWire.h"

namespace hidsim {

// A connected socket (a file descriptor, or a Windows SOCKET); kNoSocket for none.
using BusFd = long long;
constexpr BusFd kNoSocket = -1;

// Connects to the device at path; kNoSocket when nothing accepts there (an
// absent device or a dead device process).
BusFd ConnectDevice(const std::string& path);

void CloseConnection(BusFd fd);

// Sends one whole message; false on failure, with *disconnected (when given)
// telling whether the device had closed the connection.
bool SendMessage(BusFd fd, char kind, const void* body, size_t length,
                 bool* disconnected = nullptr);

// Waits until fd has bytes (or was closed): 1, 0 on time-out (-1 = forever),
// -1 on failure. Interrupted waits are resumed.
int WaitReadable(BusFd fd, int timeoutMs);

enum class Received { Data, Nothing, Ended };
// Appends what fd has sent to in, without blocking. Ended: closed or failed.
Received ReceiveSome(BusFd fd, std::string& in);

// Sends a describe ('?') or open ('O') request on a fresh connection and waits
// up to timeoutMs for the device's 'D' answer. Bytes that follow the answer
// stay in pending (for an open handle, the first reports).
bool RequestDescription(BusFd fd, char kind, int timeoutMs, buswire::Description& description,
                        std::string& pending);

// The device files of the bus directory named by KVD_HIDSIM_BUS, sorted by
// path; empty when the variable is unset or empty.
std::vector<std::string> ListDeviceSockets();

// The port of a "tcp 127.0.0.1:PORT" line; false for anything else.
bool ParseTcpAddress(const std::string& text, uint16_t& port);

// Sends all of data; false on failure (system-specific).
bool SendAll(BusFd fd, const char* data, size_t length, bool* disconnected);

}  // namespace hidsim
