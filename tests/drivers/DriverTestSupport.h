// Shared helpers of the driver tests: byte strings, drivers without link, and
// a recorder of the identity texts a driver shows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DeviceInfo.h"
#include "drivers/IdentityTexts.h"
#include "drivers/Models.h"

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes Rep(int n, int value) { return Bytes(size_t(n), uint8_t(value)); }
inline Bytes Txt(const std::string& s) { return Bytes(s.begin(), s.end()); }

enum class Model { k01, k03, k04, k04_92, k04_93, k05_94, k05_D2 };

inline const char* ModelName(Model m) {
    static const char* names[] = {"kvd01", "kvd03", "kvd04", "kvd04_92",
                                  "kvd04_93", "kvd05_94", "kvd05_D2"};
    return names[int(m)];
}

inline uint16_t ProductId(Model m) {
    static const uint16_t ids[] = {4, 7, 8, 9, 10, 11, 12};
    return ids[int(m)];
}

constexpr Model kAllModels[] = {Model::k01,    Model::k03,    Model::k04,   Model::k04_92,
                                Model::k04_93, Model::k05_94, Model::k05_D2};

// Drivers created while one of these lives have no link thread: nothing is
// ever sent, and every write reports the failed send.
class NoLinks {
public:
    NoLinks() : saved(kvd_device::DefaultOptions()) {
        kvd_device::DefaultOptions().startLink = false;
    }
    ~NoLinks() { kvd_device::DefaultOptions() = saved; }

private:
    kvd_device::Options saved;
};

inline std::unique_ptr<CatalogueDriver> MakeDriver(Model m, wxEvtHandler* parent = nullptr) {
    NoLinks noLinks;
    DeviceInfo info = EmptyDeviceInfo();
    info.productId = ProductId(m);
    return std::unique_ptr<CatalogueDriver>(
        static_cast<CatalogueDriver*>(CreateUpdateDriver(info.productId, parent, info, false)));
}

inline void Feed(kvd_device& d, const Bytes& m) { d.HandleMessage(m.data(), int(m.size())); }

class TextRecorder : public IdentityTexts {
public:
    void SetIdentityText(IdentityField field, const wxString& text) override {
        texts[field] = text.ToStdString();
        ++calls;
    }
    std::string Text(IdentityField f) const {
        auto it = texts.find(f);
        return it == texts.end() ? std::string("<none>") : it->second;
    }
    std::map<IdentityField, std::string> texts;
    int calls = 0;
};

// Message 0 whose field 4 is the given firmware name.
inline Bytes VersionMessage(const std::string& name, const std::string& field5 = "x") {
    return Bytes{0} + Txt("a") + Bytes{0} + Txt("b") + Bytes{0} + Txt("c") + Bytes{0} +
           Txt("d") + Bytes{0} + Txt(name) + Bytes{0} + Txt(field5) + Bytes{0};
}
