// The seven device models and the choice of a model by USB product ID.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/thread.h>

#include "drivers/CatalogueDriver.h"
#include "drivers/FileService.h"

class kvd01 : public CatalogueDriver {
public:
    kvd01(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
          const Options& options = DefaultOptions());
};

class kvd03 : public CatalogueDriver {
public:
    kvd03(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
          const Options& options = DefaultOptions());
};

class kvd04 : public CatalogueDriver {
public:
    kvd04(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
          const Options& options = DefaultOptions());
};

class kvd04_92 : public CatalogueDriver {
public:
    kvd04_92(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
             const Options& options = DefaultOptions());
};

class kvd04_93 : public CatalogueDriver {
public:
    kvd04_93(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
             const Options& options = DefaultOptions());
};

// The 05 family adds the device's file service (message 79), the answer to
// control command 0x20, 0x03 (message 71) and the sales code (message 80).
class kvd05_94 : public CatalogueDriver {
public:
    kvd05_94(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
             const Options& options = DefaultOptions());
    ~kvd05_94() override;

    int HandleMessage(const uint8_t* message, int length) override;

    // Files are created with the C library unless another file system is set
    // (tests use an in-memory one). Files still open are closed.
    void SetFileSystem(FileSystem& fs);
    const FileService& Files() const { return *files; }
    // The last answer to control command 0x20, 0x03.
    uint16_t GetControlAnswer();

protected:
    kvd05_94(const ModelTraits& model, wxEvtHandler* parent, const DeviceInfo& device,
             bool bootLoaderMode, const Options& options);

private:
    StdioFileSystem stdioFiles;
    std::unique_ptr<FileService> files;
    wxCriticalSection answerLock;
    uint16_t controlAnswer = 0;
};

class kvd05_D2 : public kvd05_94 {
public:
    kvd05_D2(wxEvtHandler* parent, DeviceInfo device, bool bootLoaderMode,
             const Options& options = DefaultOptions());
};

// The device list: kvd03 for every product ID that has no class of its own.
kvd_device* CreateDriver(uint16_t productId, wxEvtHandler* parent, const DeviceInfo& device,
                         bool bootLoaderMode,
                         const kvd_device::Options& options = kvd_device::DefaultOptions());
// The update dialog: null for a product ID other than 4 and 7 to 12.
kvd_device* CreateUpdateDriver(uint16_t productId, wxEvtHandler* parent, const DeviceInfo& device,
                               bool bootLoaderMode,
                               const kvd_device::Options& options = kvd_device::DefaultOptions());
// The model description of a product ID of the update dialog; null for others.
const ModelTraits* FindModelTraits(uint16_t productId);
