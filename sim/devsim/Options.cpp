/*
 * Turns the command line and an optional JSON file into one DevsimOptions. ParseOptions first
 * collects the arguments, then checks that they fit together, and only then fills in defaults that
 * depend on several of them. The identity is layered: the product's firmware text, then the
 * configuration file through ApplyConfig, then values given as options, so a later layer wins
 * wherever the options stood on the command line. A failure returns false with a message, and the
 * options may by then be partly filled.
 */
#include "sim/devsim/Options.h"

#include <fstream>
#include <sstream>

#include "common/Products.h"
#include "sim/common/BusWire.h"
#include "sim/devsim/ProductTraits.h"

const char* const kDevsimUsage =
    "usage: devsim (--bus DIR | --uhid [--control PATH]) --pid N --serial S\n"
    "              [--vid N] [--product TEXT] [--manufacturer TEXT]\n"
    "              [--name NAME] [--control PATH] [--mode app|boot] [--app-serial S]\n"
    "              [--config FILE.json] [--firmware-version TEXT] [--password TEXT]\n"
    "              [--sales-code TEXT] [--seed N] [--silent] [--pacing]\n"
    "              [--enter-boot-ms N] [--reboot-ms N] [--watch-stdin]\n"
    "              [--transport unix|tcp]\n";

namespace {

// Works byte by byte, so a slash cannot lead out of the bus directory and a two-byte UTF-8
// character becomes two underscores.
std::string FileSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        out.push_back(ok ? c : '_');
    }
    return out;
}

// The length must match exactly. With count 2, "0A1B" is read as "0x0A" and "0x1B" and gives 10
// and 27. A bad digit stops it with the earlier bytes already written to out.
bool HexBytes(const std::string& hex, uint8_t* out, size_t count) {
    if (hex.size() != count * 2) return false;
    for (size_t i = 0; i < count; ++i) {
        unsigned long v = 0;
        if (!buswire::ParseNumber("0x" + hex.substr(2 * i, 2), 0xFF, v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// A missing key is a success and leaves target as it was, which is how earlier defaults survive. A
// key that is present with another type, null included, is an error.
bool StringKey(const nlohmann::json& config, const char* key, std::string& target,
               std::string& error) {
    auto it = config.find(key);
    if (it == config.end()) return true;
    if (!it->is_string()) {
        error = std::string("config: ") + key + " must be a string";
        return false;
    }
    target = it->get<std::string>();
    return true;
}

bool LoadConfigFile(const std::string& path, DevsimOptions& o, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value. Valid JSON such
    // as an array still has to be refused, because ApplyConfig looks up keys.
    nlohmann::json config = nlohmann::json::parse(text.str(), nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        error = path + ": not a JSON object";
        return false;
    }
    return ApplyConfig(config, o, error);
}

// Puts the option's name and the offending text in the message, so callers only pass the failure
// on.
bool Number(const std::string& option, const std::string& text, unsigned long max, unsigned long& v,
            std::string& error) {
    if (buswire::ParseNumber(text, max, v)) return true;
    error = option + ": bad number '" + text + "'";
    return false;
}

}  // namespace

// Keys are applied in order and not rolled back: when a later one is bad, the earlier ones have
// already changed o. Unknown keys are ignored.
bool ApplyConfig(const nlohmann::json& c, DevsimOptions& o, std::string& error) {
    FirmwareIdentity& id = o.identity;
    if (!StringKey(c, "versionText", id.versionText, error) ||
        !StringKey(c, "salesCode", id.salesCode, error) || !StringKey(c, "imei", id.imei, error) ||
        !StringKey(c, "gsmVersion", id.gsmVersion, error) ||
        !StringKey(c, "gpsVersion", id.gpsVersion, error) ||
        !StringKey(c, "password", id.password, error))
        return false;
    std::string block;
    if (!StringKey(c, "identityBlock", block, error)) return false;
    // An empty block counts as not given and keeps the present bytes.
    if (!block.empty() && !HexBytes(block, id.identityBlock, sizeof id.identityBlock)) {
        error = "config: identityBlock must be 48 hex digits";
        return false;
    }
    // Taken over as it stands, with no check of its type here; without the key, o.settings stays
    // as it was.
    auto settings = c.find("settings");
    if (settings != c.end()) o.settings = *settings;
    return true;
}

bool ParseOptions(int argc, char** argv, DevsimOptions& o, std::string& error) {
    // These flags tell an option that was given from one left out, so that --vid 0 or an empty
    // --password still overrides the default.
    bool productGiven = false, vidGiven = false, pidGiven = false, serialGiven = false;
    std::string config, mode = "app", version, password, salesCode;
    bool versionGiven = false, passwordGiven = false, salesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value, so the loop does not read it as an option. The next argument is
        // taken whatever it looks like, even when it starts with dashes.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n = 0;
        if (a == "--bus") {
            if (!value(o.bus)) return false;
        } else if (a == "--uhid")
            o.uhid = true;
        else if (a == "--pid") {
            if (!value(v) || !Number(a, v, 0xFFFF, n, error)) return false;
            o.productId = static_cast<uint16_t>(n);
            pidGiven = true;
        } else if (a == "--vid") {
            if (!value(v) || !Number(a, v, 0xFFFF, n, error)) return false;
            o.vendorId = static_cast<uint16_t>(n);
            vidGiven = true;
        } else if (a == "--serial") {
            if (!value(o.serial)) return false;
            serialGiven = true;
        } else if (a == "--app-serial") {
            if (!value(o.appSerial)) return false;
        } else if (a == "--product") {
            if (!value(o.product)) return false;
            productGiven = true;
        } else if (a == "--manufacturer") {
            if (!value(o.manufacturer)) return false;
        } else if (a == "--name") {
            if (!value(o.name)) return false;
        } else if (a == "--control") {
            if (!value(o.control)) return false;
        } else if (a == "--mode") {
            if (!value(mode)) return false;
        } else if (a == "--config") {
            if (!value(config)) return false;
        } else if (a == "--firmware-version") {
            if (!value(version)) return false;
            versionGiven = true;
        } else if (a == "--password") {
            if (!value(password)) return false;
            passwordGiven = true;
        } else if (a == "--sales-code") {
            if (!value(salesCode)) return false;
            salesGiven = true;
        } else if (a == "--seed") {
            // The limit is the full 32-bit range, so the cast loses nothing; hasSeed keeps a seed
            // of 0 distinct from no seed.
            if (!value(v) || !Number(a, v, 0xFFFFFFFFul, n, error)) return false;
            o.seed = static_cast<uint32_t>(n);
            o.hasSeed = true;
        } else if (a == "--enter-boot-ms" || a == "--reboot-ms") {
            // At most ten minutes, which also fits an int.
            if (!value(v) || !Number(a, v, 600000, n, error)) return false;
            (a == "--enter-boot-ms" ? o.enterBootMs : o.rebootMs) = static_cast<int>(n);
        } else if (a == "--silent")
            o.identity.silent = true;
        else if (a == "--pacing")
            o.pacing = true;
        else if (a == "--watch-stdin")
            o.watchStdin = true;
        else if (a == "--transport") {
            if (!value(v)) return false;
            if (v != "unix" && v != "tcp") {
                error = "--transport must be unix or tcp";
                return false;
            }
            o.tcp = v == "tcp";
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // --bus and --uhid may be given together; the bus directory then serves only as the folder for
    // the control socket.
    if ((o.bus.empty() && !o.uhid) || !pidGiven || !serialGiven) {
        error = "--bus (or --uhid), --pid and --serial are required";
        return false;
    }
    if (o.uhid && o.bus.empty() && o.control.empty()) {
        error = "--uhid needs --control (or --bus for its folder)";
        return false;
    }
    // This check must stay ahead of the defaults below, which use the result of the same lookup
    // without testing it for null.
    if (!FindProductTraits(o.productId)) {
        error = "--pid: not a product of the family: " + std::to_string(o.productId);
        return false;
    }
    if (mode != "app" && mode != "boot") {
        error = "--mode must be app or boot";
        return false;
    }
    o.bootMode = mode == "boot";
    if (!vidGiven) o.vendorId = DEVICE_VENDOR_ID;
    if (!productGiven) {
        const ProductEntry* p = FindProduct(o.productId);
        o.product = p ? p->product : "";
    }
    o.identity.versionText = FindProductTraits(o.productId)->firmware;
    // A device starting in the boot loader has its own serial in o.serial, so the firmware's needs
    // a separate value. One starting in the firmware uses o.serial, and an --app-serial is
    // overwritten.
    if (o.bootMode && o.appSerial.empty()) o.appSerial = "00000001";
    if (!o.bootMode) o.appSerial = o.serial;
    if (o.name.empty()) o.name = "dev-" + std::to_string(o.productId) + "-" + o.serial;
    // Cleaned before the control path is built from it. With product 8, serial "A/1" and bus
    // "/tmp/b", the name becomes "dev-8-A_1" and the control path "/tmp/b/dev-8-A_1.ctl". A path
    // given with --control is not altered.
    o.name = FileSafe(o.name);
    if (o.control.empty()) o.control = o.bus + "/" + o.name + ".ctl";
    // Must come after the firmware default, which would otherwise overwrite the file's
    // versionText, and before the three options below, which override the file.
    if (!config.empty() && !LoadConfigFile(config, o, error)) return false;
    if (versionGiven) o.identity.versionText = version;
    if (passwordGiven) o.identity.password = password;
    if (salesGiven) o.identity.salesCode = salesCode;
    return true;
}
