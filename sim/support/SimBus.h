// Test support: a private simulated bus with device emulators on it.
//
//     SimBus bus;                                   // temp bus dir, sets KVD_HIDSIM_BUS
//     DevSim& d = bus.Plug({.pid = 4, .serial = "00001234"});   // waits for "ready"
//     std::string reply = d.Control("status");      // one command, its answer line
//     d.Stop();                                     // SIGTERM, waits
//
// The destructor stops every emulator still running, removes the bus directory
// and restores KVD_HIDSIM_BUS. Create the bus before starting threads that use
// the HID library (it changes the environment).
//
// On Windows (test programs under Wine) the emulators stay Linux processes:
// SimBus asks scripts/simbus-host, at the loopback port in KVD_SIMBUS_HOST, to
// make the bus directory and to start, stop and kill them, and they use the
// loopback TCP transport. Pid() is then the host's number for the emulator.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A serial number given as narrow (UTF-8) or wide text.
struct SimSerial {
    std::string utf8;
    SimSerial() = default;
    SimSerial(const char* s) : utf8(s ? s : "") {}
    SimSerial(std::string s) : utf8(std::move(s)) {}
    SimSerial(const wchar_t* s);
    SimSerial(const std::wstring& s);
};

class SimBus;

struct DevSimOptions {
    uint16_t pid = 4;
    SimSerial serial = "00000001";
    std::vector<std::string> extraArgs;  // further devsim options, e.g. {"--mode", "boot"}
    std::string name;  // socket file name without ".sock"; empty: "d001", "d002", ...
};

class DevSim {
public:
    DevSim(const DevSim&) = delete;
    DevSim& operator=(const DevSim&) = delete;
    ~DevSim();

    // Sends one control command and returns the answer line without its line
    // end ("ok ...", "error ..."); "error <reason>" when the emulator cannot be
    // reached or does not answer within timeoutMs.
    std::string Control(const std::string& command, int timeoutMs = 5000);
    // SIGTERM (the device unplugs), then waits; returns the exit status or -1.
    int Stop();
    // SIGKILL without unplugging: the socket file stays behind, refusing connections.
    void Kill();

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& SocketPath() const { return socketPath_; }
    const std::string& ControlPath() const { return controlPath_; }

private:
    friend class SimBus;
    DevSim() = default;
    int Wait(int timeoutMs);

    pid_t pid_ = -1;
    int keepAlive_ = -1;     // write end of the emulator's stdin: it exits when this closes
    SimBus* bus_ = nullptr;  // Windows: the bus whose host started the emulator
    std::string socketPath_;
    std::string controlPath_;
};

class SimBus {
public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Starts one emulator and waits until it is plugged (at most 10 s). On
    // failure the returned DevSim is not Running().
    DevSim& Plug(const DevSimOptions& options);

    const std::string& Dir() const { return dir_; }
    // Path of the emulator executable used by Plug.
    static const char* DevsimPath();

private:
    friend class DevSim;
    // Windows: one request line to the host and its answer line ("error ..." on failure).
    std::string HostRequest(const std::string& line, int timeoutMs);

    std::string dir_;
    long long host_ = -1;  // Windows: the connection to the host
    bool hadPrevious_ = false;
    std::string previous_;
    std::vector<std::unique_ptr<DevSim>> devices_;
};
