// The operations of kvd_device for a model described by data: its catalogue
// (drivers/Catalogues.h) and its ModelTraits. The seven model classes derive
// from it; the 05 family adds its own messages (drivers/Models.h).
#pragma once

#include <vector>

#include "drivers/ModelTraits.h"
#include "drivers/ParameterStore.h"
#include "drivers/kvd_device.h"

class CatalogueDriver : public kvd_device {
public:
    ~CatalogueDriver() override;

    void MarkAllPending() override;
    int HandleMessage(const uint8_t* message, int length) override;
    void SetPending(int id, int element) override;
    bool HasFeature(int feature) override;
    int WriteElement(int id, int element) override;
    int WriteParameter(int id) override;
    int ChangePassword(const wchar_t* oldPassword, const wchar_t* newPassword) override;
    bool SelectFirmware(const FirmwareImage* image) override;
    int SendPassword(const wchar_t* password) override;
    int SendControl(uint8_t code) override;
    wxString GetDeviceName() override;
    void SetDeviceName(const wxString& name) override;
    uint8_t GetLevel() override;
    void SetLevel(uint8_t value) override;
    int SendLevel(uint8_t value) override;
    void SetAccessState(uint8_t state) override;
    int EndSession() override;
    uint8_t GetAccessState() override;
    uint8_t PendingCount() override;
    bool IsAnyPending(int id) override;
    bool IsPending(int id, int element) override;
    bool IsConnected() override;
    void ClearAllPending() override;
    int StartSession() override;
    bool HasPending() override;
    int WritePending(int id, int elementCount) override;
    void ClearPending(int id, int element) override;
    void ResetStore() override;
    int ElementCount(int id) override;
    bool ExpectsAnswer(int id) override;
    int ExpectedElements(int id) override;
    bool ExportStore(StoreSnapshot& out) const override;
    bool ImportStore(const StoreSnapshot& in, std::string& error) override;
    bool WriteMessage(int id, int element, std::vector<uint8_t>& out) const override;

    // The messages WriteParameter and WriteElement send; false (and nothing
    // built) when they would send nothing.
    bool BuildWriteParameter(int id, std::vector<uint8_t>& out) const;
    bool BuildWriteElement(int id, int element, std::vector<uint8_t>& out) const;
    const ParameterStore& Store() const { return store; }
    const ModelTraits& Traits() const { return model; }

protected:
    CatalogueDriver(const ModelTraits& model, wxEvtHandler* parent, const DeviceInfo& device,
                    bool bootLoaderMode, const Options& options);

    // The identity and session messages; false for any other id.
    bool HandleIdentity(const uint8_t* message, int length);
    void HandleVersionText(const uint8_t* message, int length);

    const ModelTraits& model;
    ParameterStore store;
};

// How many settings a snapshot of the model lacks to be restored whole: every
// (id, element) the catalogue keeps needs its value, and every one that a
// complete read marks for write-back its mark (an answer the model could not
// hold, kept under notCarried, needs none; array 181 as many marks as its
// count byte says). 0: whole.
int MissingFromSnapshot(const Catalogue& catalogue, const StoreSnapshot& snapshot);
