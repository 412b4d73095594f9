#include "drivers/Models.h"

#include <cstring>

#include "drivers/Catalogues.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"

namespace {

// strchr also finds the terminating zero of the set, so without the test for 0 a name that ends
// early, such as "QF1", would match.
bool OneOf(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// Image names look like "QF1A.01.047.0000": characters 2 to 4 name the model
// and its variant; the first character is never compared.
bool NameIs(const char* name, char second, char third, const char* fourth) {
    // The tests run from left to right and stop at the first mismatch, so a short name is not read
    // past its end: "QF" fails at name[2], before name[3] is read.
    return name && name[0] && name[1] == second && name[2] == third && OneOf(name[3], fourth);
}

// Character 2 may be anything but the end of the string. "QF1A.01.047.0000" has '1' and 'A' at
// indexes 2 and 3 and is accepted here; Accepts03 refuses it at the '1'.
bool Accepts01(const char* n) { return n && n[0] && n[1] && n[2] == '1' && OneOf(n[3], "ADENP"); }
bool Accepts03(const char* n) { return n && n[0] && n[1] && n[2] == '3' && OneOf(n[3], "AENPS"); }
bool Accepts04(const char* n) { return NameIs(n, 'F', '4', "W"); }
bool Accepts04_92(const char* n) { return NameIs(n, 'F', '4', "NPE"); }
bool Accepts04_93(const char* n) { return NameIs(n, 'F', '4', "B"); }
bool Accepts05(const char* n) { return NameIs(n, 'F', '5', "P"); }

// name, product ID, catalogue, images accepted;
// level converted, "GSD4" search, 05 family, sales code read by HandleMessage.
const ModelTraits kModel01 = {"kvd01", 4, Kvd01Catalogue, Accepts01, true, true, false, false};
const ModelTraits kModel03 = {"kvd03", 7, Kvd03Catalogue, Accepts03, false, false, false, false};
const ModelTraits kModel04 = {"kvd04", 8, Kvd04Catalogue, Accepts04, false, false, false, false};
const ModelTraits kModel04_92 = {"kvd04_92", 9,    Kvd04_92Catalogue, Accepts04_92, false, false,
                                 false,      false};
const ModelTraits kModel04_93 = {"kvd04_93", 10,    Kvd04Catalogue, Accepts04_93,
                                 false,      false, false,          false};
const ModelTraits kModel05_94 = {"kvd05_94", 11,  Kvd05_94Catalogue, Accepts05, false, false,
                                 true,       true};
const ModelTraits kModel05_D2 = {"kvd05_D2", 12,   Kvd05_D2Catalogue, Accepts05, false, false,
                                 true,       false};

}  // namespace

kvd01::kvd01(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode, const Options& options)
    : CatalogueDriver(kModel01, parent, device, bootLoaderMode, options) {}
kvd03::kvd03(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode, const Options& options)
    : CatalogueDriver(kModel03, parent, device, bootLoaderMode, options) {}
kvd04::kvd04(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode, const Options& options)
    : CatalogueDriver(kModel04, parent, device, bootLoaderMode, options) {}
kvd04_92::kvd04_92(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
                   const Options& options)
    : CatalogueDriver(kModel04_92, parent, device, bootLoaderMode, options) {}
kvd04_93::kvd04_93(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
                   const Options& options)
    : CatalogueDriver(kModel04_93, parent, device, bootLoaderMode, options) {}

kvd05_94::kvd05_94(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
                   const Options& options)
    : kvd05_94(kModel05_94, parent, device, bootLoaderMode, options) {}

// Takes the traits as a parameter so that kvd05_D2 can pass its own. stdioFiles is declared before
// files, so it exists when the service is built on it and is destroyed after it.
kvd05_94::kvd05_94(const ModelTraits& model, wxEvtHandler* parent, const DeviceInfo& device,
                   bool bootLoaderMode, const Options& options)
    : CatalogueDriver(model, parent, device, bootLoaderMode, options),
      files(new FileService(stdioFiles)) {}

// Members are destroyed after this body, so files still exists during the wait. The base
// destructor's own StopThreads call then finds no thread left to stop.
kvd05_94::~kvd05_94() {
    // Stop the links before the file service goes.
    StopThreads(true);
}

// Replaces the service object, so a reference obtained earlier from Files() is no longer valid.
void kvd05_94::SetFileSystem(FileSystem& fs) { files.reset(new FileService(fs)); }

// Gives 0 until a first answer has arrived.
uint16_t kvd05_94::GetControlAnswer() {
    wxCriticalSectionLocker lock(answerLock);
    return controlAnswer;
}

int kvd05_94::HandleMessage(const uint8_t* m, int length) {
    if (!m || length < 1) return 0;
    switch (m[0]) {
    case msg::kFileRequest: {
        std::vector<uint8_t> answer;
        if (files->Handle(m, length, answer)) SendBytes(answer);
        return 0;
    }
    case msg::kControlAnswer:
        if (length >= 3) {
            wxCriticalSectionLocker lock(answerLock);
            controlAnswer = uint16_t(m[1] << 8 | m[2]);
        }
        return 0;
    case msg::kSalesCode:
        if (model.salesCode80) {
            wxCriticalSectionLocker lock(g_identificationLock);
            identity::ParseSalesCode(m, length, g_identification.salesCode);
        }
        return 0;
    default: return CatalogueDriver::HandleMessage(m, length);
    }
}

kvd05_D2::kvd05_D2(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
                   const Options& options)
    : kvd05_94(kModel05_D2, parent, device, bootLoaderMode, options) {}

const ModelTraits* FindModelTraits(uint16_t productId) {
    switch (productId) {
    case 4: return &kModel01;
    case 7: return &kModel03;
    case 8: return &kModel04;
    case 9: return &kModel04_92;
    case 10: return &kModel04_93;
    case 11: return &kModel05_94;
    case 12: return &kModel05_D2;
    default: return nullptr;
    }
}

kvd_device* CreateUpdateDriver(uint16_t productId, wxEvtHandler* parent, const DeviceInfo& device,
                               bool bootLoaderMode, const kvd_device::Options& options) {
    switch (productId) {
    case 4: return new kvd01(parent, device, bootLoaderMode, options);
    case 7: return new kvd03(parent, device, bootLoaderMode, options);
    case 8: return new kvd04(parent, device, bootLoaderMode, options);
    case 9: return new kvd04_92(parent, device, bootLoaderMode, options);
    case 10: return new kvd04_93(parent, device, bootLoaderMode, options);
    case 11: return new kvd05_94(parent, device, bootLoaderMode, options);
    case 12: return new kvd05_D2(parent, device, bootLoaderMode, options);
    default: return nullptr;
    }
}

kvd_device* CreateDriver(uint16_t productId, wxEvtHandler* parent, const DeviceInfo& device,
                         bool bootLoaderMode, const kvd_device::Options& options) {
    kvd_device* d = CreateUpdateDriver(productId, parent, device, bootLoaderMode, options);
    // Product ID 5, for example, gets a kvd03, whose traits still carry product ID 7.
    return d ? d : new kvd03(parent, device, bootLoaderMode, options);
}
