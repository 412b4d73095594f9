// A device on the simulated bus that only answers "describe" and "open" with
// its USB description: enough to be enumerated. Used for descriptions the
// emulator does not produce (a product ID outside the family).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/common/BusWire.h"

class DescribeOnlyDevice {
public:
    // Plugs the device into the bus directory at once.
    DescribeOnlyDevice(const std::string& busDir, const std::string& name,
                       const buswire::Description& description);
    ~DescribeOnlyDevice();  // unplugs
    DescribeOnlyDevice(const DescribeOnlyDevice&) = delete;
    DescribeOnlyDevice& operator=(const DescribeOnlyDevice&) = delete;

    bool Plugged() const { return listener_ >= 0; }

private:
    void Serve();
    void Answer(int connection);

    std::string path_;
    std::string descriptionMessage_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
