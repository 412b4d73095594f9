// The JSON form of the store: {"<id>": value} for a scalar, {"<id>": [value,
// ...]} for an array (one value per element). A value of one field is a
// number (integers) or a hex string (bytes); a value of several fields is a
// list of those, in field order.
#include <algorithm>
#include <cstdlib>

#include "sim/devsim/models/FieldCodec.h"
#include "sim/devsim/models/HexText.h"
#include "sim/devsim/models/SettingsStore.h"

namespace devsim {

using nlohmann::json;

static json FieldJson(const Field& f, const uint8_t* bytes) {
    if (f.enc == Enc::Bytes) return ToHex(bytes, f.size);
    return ReadInt(f, bytes);
}

// A single field stands bare, without a list around it. With several, each is cut out at its
// offset: the four fields of parameter 170 start at 0, 1, 5 and 9.
static json ValueJson(const Param& p, const std::vector<uint8_t>& value) {
    if (p.fields.size() == 1) return FieldJson(p.fields[0], value.data());
    json list = json::array();
    for (size_t i = 0; i < p.fields.size(); ++i)
        list.push_back(FieldJson(p.fields[i], value.data() + p.FieldOffset(i)));
    return list;
}

// Every stored id must be in the catalogue, as at() throws otherwise. Ids become text because JSON
// object keys are strings.
json SettingsStore::Dump() const {
    json out = json::object();
    for (const auto& [id, elements] : values_) {
        const Param& p = catalogue_.at(id);
        if (!p.elements) {
            // A scalar is kept as one element, number 0.
            out[std::to_string(id)] = ValueJson(p, elements[0]);
            continue;
        }
        json list = json::array();
        for (const auto& value : elements) list.push_back(ValueJson(p, value));
        out[std::to_string(id)] = list;
    }
    return out;
}

static bool LoadField(const Field& f, const json& j, uint8_t* bytes, std::string& error) {
    if (f.enc == Enc::Bytes) {
        // Two hex digits per byte, so a 24-byte text needs exactly 48. The fixed length keeps the
        // copy below within the field.
        if (!j.is_string() || j.get_ref<const std::string&>().size() != 2u * f.size) {
            error = "expected a hex string of " + std::to_string(f.size) + " bytes";
            return false;
        }
        std::vector<uint8_t> decoded;
        if (!FromHex(j.get_ref<const std::string&>(), decoded)) {
            error = "not a hex string";
            return false;
        }
        std::copy(decoded.begin(), decoded.end(), bytes);
        return true;
    }
    // Unsigned numbers are compared as uint64_t, so a huge one cannot turn negative and slip
    // through. Negative numbers, fractions, booleans and strings all fail.
    bool fits = j.is_number_unsigned() ? j.get<uint64_t>() <= MaxInt(f)
                : j.is_number_integer()
                    ? j.get<int64_t>() >= 0 && j.get<int64_t>() <= int64_t(MaxInt(f))
                    : false;
    if (!fits) {
        error = "expected an integer 0.." + std::to_string(MaxInt(f));
        return false;
    }
    WriteInt(f, static_cast<uint32_t>(j.get<uint64_t>()), bytes);
    return true;
}

// Fields before a bad one are already written when this returns false, so value must be a scratch
// copy that the caller can throw away.
static bool LoadValue(const Param& p, const json& j, std::vector<uint8_t>& value,
                      std::string& error) {
    if (p.fields.size() == 1) return LoadField(p.fields[0], j, value.data(), error);
    if (!j.is_array() || j.size() != p.fields.size()) {
        error = "expected a list of " + std::to_string(p.fields.size()) + " fields";
        return false;
    }
    for (size_t i = 0; i < p.fields.size(); ++i)
        if (!LoadField(p.fields[i], j[i], value.data() + p.FieldOffset(i), error)) return false;
    return true;
}

static bool LoadParam(const Param& p, const json& j, std::vector<std::vector<uint8_t>>& elements,
                      std::string& error) {
    if (!p.elements) return LoadValue(p, j, elements[0], error);
    if (!j.is_array() || j.size() != p.elements) {
        error = "expected a list of " + std::to_string(p.elements) + " elements";
        return false;
    }
    for (size_t e = 0; e < p.elements; ++e)
        if (!LoadValue(p, j[e], elements[e], error)) {
            // Each level puts its place in front of the text, so a bad third element of 156 reads
            // "parameter 156: element 2: ..." in the end.
            error = "element " + std::to_string(e) + ": " + error;
            return false;
        }
    return true;
}

// Takes all of the settings or none. Parameters the JSON leaves out do not keep their current
// values but get those of a newly built store.
bool SettingsStore::Load(const json& settings, std::string& error) {
    if (!settings.is_object()) {
        error = "settings must be a JSON object";
        return false;
    }
    SettingsStore fresh(catalogue_);
    for (const auto& [key, j] : settings.items()) {
        char* end = nullptr;
        unsigned long id = std::strtoul(key.c_str(), &end, 10);
        // The whole key must be a number: an empty key and "12x" are turned down. The range is
        // tested before the cast, as 256 would otherwise become id 0.
        auto it = key.empty() || *end || id > 255 ? catalogue_.end()
                                                  : catalogue_.find(static_cast<uint8_t>(id));
        if (it == catalogue_.end()) {
            error = "no parameter \"" + key + "\" in this model";
            return false;
        }
        // LoadParam indexes the elements without a check, so it depends on the new store already
        // holding them for this id.
        if (!LoadParam(it->second, j, fresh.values_[it->first], error)) {
            error = "parameter " + key + ": " + error;
            return false;
        }
    }
    // Reached only after every key has loaded, which is what keeps the old values intact on an
    // error.
    values_ = std::move(fresh.values_);
    return true;
}

}  // namespace devsim
