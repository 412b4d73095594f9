#include "drivers/CatalogueDriver.h"

#include "common/Products.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <wx/intl.h>
#include <wx/strconv.h>

#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "link/CommunicationThread.h"

namespace {

constexpr int kDeviceNameId = msg::kDeviceName;
constexpr int kDeviceNameBytes = 16;
constexpr int kLevelId = 127;

// Halving drops the lowest bit: 100 is stored as 75 and read back as 100, but 101 is also stored
// as 75. The largest input, 255, gives 152, so encoding never overflows. A stored value below 25
// wraps when decoded: 24 gives 254.
uint8_t EncodeLevel(uint8_t value) { return uint8_t((value >> 1) + 25); }
uint8_t DecodeLevel(uint8_t stored) { return uint8_t(stored * 2 - 50); }

}  // namespace

// The traits are kept by reference and must outlive the driver. The product id must be one that
// FindProduct knows, because its result is dereferenced while the base class is being built.
CatalogueDriver::CatalogueDriver(const ModelTraits& model, wxEvtHandler* parent,
                                 const DeviceInfo& device, bool bootLoaderMode,
                                 const Options& options)
    : kvd_device(parent, device, bootLoaderMode, FindProduct(model.productId)->bootMarker,
                 FindProduct(model.productId)->bootSerial, options),
      model(model),
      store(model.catalogue()) {
    StartLink();
    store.Clear();
    ClearVersionText();
}

// The body runs before the members are destroyed, so the store still exists while the threads are
// being stopped.
CatalogueDriver::~CatalogueDriver() { StopThreads(model.family05); }

void CatalogueDriver::MarkAllPending() {
    // Both ends of a range are included, and only element 0 of each id is marked. The call is
    // virtual, so an override of SetPending sees these marks too.
    for (const msg::IdRange& range : msg::kMarkRanges)
        for (int id = range.first; id <= range.last; ++id) SetPending(id, 0);
}

int CatalogueDriver::HandleMessage(const uint8_t* message, int length) {
    if (!message || length < 1) return 0;
    // Identity comes before the frozen test, so version, serial number and access answers still
    // get through while the store takes no values.
    if (HandleIdentity(message, length)) return 0;
    if (storeFrozen) return 0;
    const ReceivedAnswer r = store.Receive(message, length, pending);
    // The id is the first message byte, but the element number comes from the store, which has
    // read the message. An answer that settles nothing leaves no trace in answered.
    if (r.Settles()) answered.Set(message[0], r.element);
    return 0;
}

bool CatalogueDriver::HandleIdentity(const uint8_t* m, int length) {
    switch (m[0]) {
    case msg::kVersionText: HandleVersionText(m, length); return true;
    case msg::kIdentityBlock:
        if (length < 1 + identity::kBlockSize) return true;
        std::memcpy(identityBlock, m + 1, identity::kBlockSize);
        ShowText(IdentityField::SerialNumber, model.family05
                                                  ? identity::SerialSecondForm(identityBlock)
                                                  : identity::SerialFirstForm(identityBlock));
        return true;
    case msg::kImei: ShowText(IdentityField::Imei, identity::ImeiText(m, length)); return true;
    case msg::kGsmVersion:
        ShowText(IdentityField::GsmFw, identity::GsmText(m, length, model.family05 ? 49 : 20));
        return true;
    case msg::kGpsVersion:
        if (!model.family05)
            ShowText(IdentityField::GpsFw, identity::GpsText(m, length, model.gpsSearchGsd4));
        else if (length > 2 && m[2] != 0xFF && HasFeature(0))
            ShowText(IdentityField::GpsFw, identity::GpsText(m, length, false));
        else
            ShowText(IdentityField::GpsFw, "-");
        return true;
    case msg::kAccessAnswer:
        if (length >= 2) accessState = m[1] == 0xFF ? kAccessGranted : kAccessPassword;
        return true;
    case msg::kRadioModule:
        if (length < 1 + identity::kRadioRecordSize) return true;
        std::memcpy(radioModule, m + 1, identity::kRadioRecordSize);
        ShowText(IdentityField::SrdFw, identity::RadioModuleText(identityBlock, radioModule));
        return true;
    case msg::kRadioVersion: {
        // Firmware variant 'N' keeps no settings: 131 carries the radio version.
        if (model.family05 || CurrentVariantLetter() != 'N') return false;
        wxString text;
        if (identity::RadioVersionText(m, length, text)) ShowText(IdentityField::SrdFw, text);
        return true;
    }
    default: return false;
    }
}

void CatalogueDriver::HandleVersionText(const uint8_t* m, int length) {
    // The version text is for the update dialog; identification fills it
    // through its own callback.
    if (!parent && !identityTexts) return;
    wxString text;
    {
        // The version buffer is shared, so parsing into it and copying it out to text happen under
        // one lock. ShowText runs after the block ends, with the lock released.
        wxCriticalSectionLocker lock(g_identificationLock);
        char* version = g_identification.versionText;
        if (!model.family05) {
            text = identity::ParseVersionFirstForm(m, length, version)
                       ? identity::FromDevice(version)
                       : wxString("----.--.---.----");
        } else {
            // Here success is judged by field4 of the parsed result, whereas the first form
            // returns it directly.
            text = identity::ParseVersionSecondForm(m, length, version).field4
                       ? identity::FromDevice(version)
                       : _("Parse failed");
        }
    }
    ShowText(IdentityField::DeviceFw, text);
}

void CatalogueDriver::SetPending(int id, int element) { pending.Set(id, element); }

bool CatalogueDriver::HasFeature(int feature) {
    // Without a link thread every feature counts as present; with one, the last stored identity
    // block decides.
    if (!linkThread) return true;
    return identity::Feature(feature, identityBlock, model.family05);
}

bool CatalogueDriver::BuildWriteParameter(int id, std::vector<uint8_t>& out) const {
    return store.BuildScalarWrite(id, out);
}

bool CatalogueDriver::BuildWriteElement(int id, int element, std::vector<uint8_t>& out) const {
    return store.BuildElementWrite(id, element, out);
}

int CatalogueDriver::WriteElement(int id, int element) {
    std::vector<uint8_t> m;
    // Nothing to build is a failure here, so WritePending stops and keeps the mark. WriteParameter
    // returns 0 in the same case, and the mark of a scalar is then cleared.
    if (!BuildWriteElement(id, element, m)) return 1;
    return SendBytes(m);
}

int CatalogueDriver::WriteParameter(int id) {
    std::vector<uint8_t> m;
    if (!BuildWriteParameter(id, m)) return 0;
    return SendBytes(m);
}

int CatalogueDriver::ChangePassword(const wchar_t* oldPassword, const wchar_t* newPassword) {
    // The reset makes a reply visible: if the state is still kAccessNone after sending, no access
    // answer was recorded and the result is -1. Zero means only that the state changed, to granted
    // or to password.
    accessState = kAccessNone;
    SendBytes(msg::ChangePasswordMessage(oldPassword, newPassword));
    return accessState == kAccessNone ? -1 : 0;
}

bool CatalogueDriver::SelectFirmware(const FirmwareImage* image) {
    if (image && model.acceptsImage(image->name)) {
        // Only the pointer is kept, so the image must live as long as it is selected. A null or
        // unsuitable image clears an earlier choice.
        selectedImage = image;
        return true;
    }
    selectedImage = nullptr;
    return false;
}

int CatalogueDriver::SendPassword(const wchar_t* password) {
    return SendBytes(msg::PasswordMessage(password));
}

int CatalogueDriver::SendControl(uint8_t code) {
    const uint8_t m[] = {msg::kControl, code};
    return SendMessage(m, sizeof m);
}

wxString CatalogueDriver::GetDeviceName() {
    const uint8_t* name = store.Slot(kDeviceNameId);
    if (!name) return wxString();
    // A name that fills all 16 bytes has no NUL in its slot, so the search is bounded and the full
    // width is the fallback length.
    const void* nul = std::memchr(name, 0, kDeviceNameBytes);
    const size_t length = nul ? static_cast<const uint8_t*>(nul) - name : kDeviceNameBytes;
    return identity::FromDevice(std::string(reinterpret_cast<const char*>(name), length));
}

void CatalogueDriver::SetDeviceName(const wxString& name) {
    uint8_t* slot = store.Slot(kDeviceNameId);
    if (!slot) return;
    wxCharBuffer narrow = name.mb_str(*wxConvCurrent);
    // A name the current locale cannot express converts to nothing, so it is then taken as 8-bit
    // data instead.
    if (!narrow.data() || (narrow.length() == 0 && !name.empty())) narrow = name.To8BitData();
    const size_t length = std::min<size_t>(std::strlen(narrow.data()), kDeviceNameBytes);
    // Clearing first keeps the tail of a longer old name from showing behind a shorter new one. A
    // name of 16 bytes or more leaves no NUL.
    std::memset(slot, 0, kDeviceNameBytes);
    std::memcpy(slot, narrow.data(), length);
}

uint8_t CatalogueDriver::GetLevel() {
    const uint8_t* level = store.Slot(kLevelId);
    if (!level) return 0;
    // The slot holds the device form of the level, so a write can send it unchanged; conversion
    // happens only in the getter and setter.
    return model.levelConverted ? DecodeLevel(*level) : *level;
}

void CatalogueDriver::SetLevel(uint8_t value) {
    if (uint8_t* level = store.Slot(kLevelId))
        *level = model.levelConverted ? EncodeLevel(value) : value;
}

int CatalogueDriver::SendLevel(uint8_t value) {
    const uint8_t m[] = {msg::kLevel, model.levelConverted ? EncodeLevel(value) : value};
    return SendMessage(m, sizeof m);
}

void CatalogueDriver::SetAccessState(uint8_t state) { accessState = state; }
uint8_t CatalogueDriver::GetAccessState() { return accessState; }

int CatalogueDriver::StartSession() {
    const uint8_t m[] = {msg::kSession, msg::kSessionStart};
    return SendMessage(m, sizeof m);
}

int CatalogueDriver::EndSession() {
    const uint8_t m[] = {msg::kSession, msg::kSessionEnd};
    return SendMessage(m, sizeof m);
}

uint8_t CatalogueDriver::PendingCount() { return pending.Count(); }
bool CatalogueDriver::IsAnyPending(int id) { return pending.AnyOf(id); }
bool CatalogueDriver::IsPending(int id, int element) { return pending.Test(id, element); }
bool CatalogueDriver::HasPending() { return pending.Count() != 0; }
void CatalogueDriver::ClearAllPending() { pending.Clear(); }
void CatalogueDriver::ClearPending(int id, int element) { pending.Reset(id, element); }

bool CatalogueDriver::IsConnected() { return linkThread && linkThread->IsConnected(); }

int CatalogueDriver::WritePending(int id, int elementCount) {
    if (elementCount > 0) {
        for (int element = 0; element < elementCount; ++element) {
            // An element without a mark is passed over. A failed write returns with its own mark
            // and all later ones intact: with 0 and 2 marked and 2 failing, 0 is cleared and 2 can
            // be tried again.
            if (IsPending(id, element) && WriteElement(id, element) != 0) return -1;
            ClearPending(id, element);
        }
        return 0;
    }
    // For a scalar no mark is tested: the call writes whatever the store holds.
    if (WriteParameter(id) != 0) return -1;
    ClearPending(id, 0);
    return 0;
}

void CatalogueDriver::ResetStore() {
    kvd_device::ResetStore();
    store.Clear();
}

int CatalogueDriver::ElementCount(int id) { return store.ElementCount(id); }

bool CatalogueDriver::ExpectsAnswer(int id) {
    const ParamEntry* entry = model.catalogue().Find(id);
    return entry != nullptr && entry->receive;
}

int CatalogueDriver::ExpectedElements(int id) { return store.ExpectedElements(id); }

bool CatalogueDriver::ExportStore(StoreSnapshot& out) const {
    out = StoreSnapshot();
    const std::vector<uint8_t>& bytes = store.Bytes();
    for (int id = 0; id < PendingSet::kWords; ++id) {
        const ParamEntry* p = model.catalogue().Find(id);
        if (p == nullptr || p->elementSize == 0) continue;
        // An element count of zero means a scalar, which is exported as a single element 0.
        const int count = p->elements ? p->elements : 1;
        auto& elements = out.values[id];
        for (int e = 0; e < count; ++e) {
            const uint8_t* slot = store.Slot(id, e);
            elements.emplace_back(slot, slot + p->elementSize);
            if (pending.Test(id, e)) out.marked.emplace(id, e);
        }
        if (p->header > 0)
            out.headers[id].assign(bytes.begin() + p->offset,
                                   bytes.begin() + p->offset + p->header);
    }
    // Marks of ids without store bytes (none today) still go with the backup.
    for (int id = 0; id < PendingSet::kWords; ++id)
        for (int e = 0; e < PendingSet::kElements; ++e)
            if (pending.Test(id, e)) out.marked.emplace(id, e);
    out.notCarried = store.NotCarried();
    return true;
}

bool CatalogueDriver::ImportStore(const StoreSnapshot& in, std::string& error) {
    // Everything is checked before anything changes.
    for (const auto& [id, elements] : in.values) {
        const ParamEntry* p = model.catalogue().Find(id);
        // Older kvd04_92 backups kept the fifth value of 159, which the model
        // does not keep: left out, the rest of the backup loads.
        if (p != nullptr && p->special == Special::Table159 && p->elementSize == 0) continue;
        if (p == nullptr || p->elementSize == 0) {
            error = "parameter " + std::to_string(id) + " is not one of this model's";
            return false;
        }
        const size_t count = p->elements ? p->elements : 1;
        // Counts must match exactly: a kvd05_D2 backup has seven elements of 157 and kvd05_94
        // keeps six, so it is refused.
        if (elements.size() != count) {
            error = "parameter " + std::to_string(id) + " has " + std::to_string(elements.size()) +
                    " elements, this model " + std::to_string(count);
            return false;
        }
        for (const auto& e : elements)
            if (e.size() != size_t(p->elementSize)) {
                error = "parameter " + std::to_string(id) + " has values of the wrong size";
                return false;
            }
    }
    for (const auto& [id, header] : in.headers) {
        const ParamEntry* p = model.catalogue().Find(id);
        if (p == nullptr || header.size() != size_t(p->header)) {
            error = "parameter " + std::to_string(id) + " has a header of the wrong size";
            return false;
        }
    }
    // Marks are checked against the bounds of the pending set only, since a mark may belong to an
    // id without store bytes.
    for (const auto& [id, e] : in.marked)
        if (id < 0 || id >= PendingSet::kWords || e < 0 || e >= PendingSet::kElements) {
            error = "a mark names no parameter element";
            return false;
        }
    // From here nothing can be refused. Ids the snapshot lacks end up cleared instead of keeping
    // their old values.
    store.Clear();
    pending.Clear();
    std::vector<uint8_t>& bytes = store.MutableBytes();
    // The Slot test covers the 159 entry let through above, whose sizes were never compared.
    for (const auto& [id, elements] : in.values)
        for (size_t e = 0; e < elements.size() && store.Slot(id, int(e)); ++e)
            std::copy(elements[e].begin(), elements[e].end(), store.Slot(id, int(e)));
    for (const auto& [id, header] : in.headers) {
        const ParamEntry* p = model.catalogue().Find(id);
        std::copy(header.begin(), header.end(), bytes.begin() + p->offset);
    }
    for (const auto& [id, e] : in.marked) pending.Set(id, e);
    store.SetNotCarried(in.notCarried);
    return true;
}

namespace {

// The marks a complete read leaves on p: its elements (array 181: those its
// count byte names), when its answers set marks.
int MarksExpected(const ParamEntry& p, const StoreSnapshot& s) {
    if (p.pending != PendingRule::Set) return 0;
    const int count = p.elements ? p.elements : 1;
    if (p.special != Special::Array181) return count;
    const auto header = s.headers.find(p.id);
    const int fixed = header == s.headers.end() || header->second.empty() ? 0 : header->second[0];
    return std::max(1, std::min(fixed, count));
}

}  // namespace

int MissingFromSnapshot(const Catalogue& catalogue, const StoreSnapshot& s) {
    int missing = 0;
    for (int id = 0; id < PendingSet::kWords; ++id) {
        const ParamEntry* p = catalogue.Find(id);
        if (p == nullptr) continue;
        const int count = p->elements ? p->elements : 1;
        if (p->elementSize > 0) {
            const auto values = s.values.find(id);
            const int held = values == s.values.end() ? 0 : int(values->second.size());
            missing += std::max(0, count - held);
        }
        if (!p->receive || s.notCarried.count(id) != 0) continue;
        for (int e = 0; e < MarksExpected(*p, s); ++e) missing += s.marked.count({id, e}) == 0;
        if (p->alsoMark != 0) missing += s.marked.count({p->alsoMark, 0}) == 0;
    }
    return missing;
}

bool CatalogueDriver::WriteMessage(int id, int element, std::vector<uint8_t>& out) const {
    // A scalar has only element 0; any other element number gives false.
    return store.ElementCount(id) > 0 ? BuildWriteElement(id, element, out)
                                      : element == 0 && BuildWriteParameter(id, out);
}
