// Helpers of the emulator model tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/devsim/AppFirmware.h"
#include "sim/devsim/models/Catalogues.h"
#include "sim/devsim/models/ModelFirmware.h"

namespace emutest {

using Bytes = std::vector<uint8_t>;

// A host that keeps what the device sends.
class RecordingHost : public DeviceHost {
public:
    void Send(const std::vector<uint8_t>& message) override { sent.push_back(message); }
    std::vector<Bytes> sent;
};

inline const uint16_t kProducts[] = {4, 7, 8, 9, 10, 11, 12};

// Concatenates byte lists: Cat({1, 3}, Fill('A', 4), ...).
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Fill(uint8_t value, size_t count) { return Bytes(count, value); }
// count bytes first, first + 1, ...
inline Bytes Seq(uint8_t first, size_t count) {
    Bytes b;
    for (size_t i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(first + i));
    return b;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A device of this product running its firmware, with a session already granted.
class Device {
public:
    explicit Device(uint16_t product, FirmwareIdentity identity = {})
        : firmware(std::make_unique<devsim::ModelFirmware>(product, *devsim::CatalogueFor(product),
                                                           identity)) {}

    // Sends one message to the device; returns what it answered to it.
    std::vector<Bytes> Talk(const Bytes& m) {
        host.sent.clear();
        firmware->OnMessage(m.data(), m.size(), host);
        return host.sent;
    }
    void OpenSession() { Talk({0x2C, 0xAA}); }
    std::string Control(const std::string& command, const std::string& args = {}) {
        std::string reply;
        if (!firmware->Control(command, args, host, reply)) return "<not a model command>";
        return reply;
    }

    RecordingHost host;
    std::unique_ptr<devsim::ModelFirmware> firmware;
};

}  // namespace emutest
