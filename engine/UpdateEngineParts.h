// What the files of the update engine share: the settings' id ranges, the
// device name's id, the comparison of a version text with an image name, and
// the engine's private helper classes. Only engine/ files include it.
#pragma once

#include <string>

#include <wx/string.h>

#include "drivers/IdentityTexts.h"
#include "drivers/Messages.h"
#include "engine/UpdateEngine.h"
#include "link/EventInbox.h"
#include "package/PackageMatch.h"

namespace engine_parts {
// The settings the device is asked for (msg::kReadRanges), one per tick after
// the stage's first tick.
constexpr unsigned kReadFirstId = msg::kReadRanges[0].first;
// The id after which the second range starts.
constexpr unsigned kReadFirstRangeLast = msg::kReadRanges[0].last - 1;
constexpr unsigned kReadSecondId = msg::kReadRanges[1].first;
// The id after which reading ends.
constexpr unsigned kReadSecondRangeLast = msg::kReadRanges[1].last - 1;
constexpr int kReadTicks = 143;
// The settings written back: every pending entry of msg::kWriteRange.
constexpr unsigned kWriteFirstId = msg::kWriteRange.first;
constexpr unsigned kWriteLastId = msg::kWriteRange.last;
// The device name: read with the settings, outside the write-back, verified.
constexpr int kNameId = msg::kDeviceName;

// A version text runs the firmware named (the first 16 characters decide).
inline bool SameFirmwareText(const std::string& version, const std::string& name) {
    return !name.empty() && version.size() >= kVersionTextLength &&
           version.compare(0, kVersionTextLength, name, 0, kVersionTextLength) == 0;
}
}  // namespace engine_parts

// Link and transfer threads queue here; the owner's thread takes the events out.
class UpdateEngine::Inbox : public EventInbox {};

// Passes the identity texts on to whoever shows them and keeps the IMEI for the
// journal. Called on the owner's thread (from HandleMessage).
class UpdateEngine::IdentityCapture : public IdentityTexts {
public:
    explicit IdentityCapture(IdentityTexts* shown) : shown(shown) {}
    void SetIdentityText(IdentityField field, const wxString& text) override {
        if (field == IdentityField::Imei) imei = text;
        if (shown != nullptr) shown->SetIdentityText(field, text);
    }
    IdentityTexts* shown;
    wxString imei;
};
