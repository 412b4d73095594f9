// The driver of one connected device for the length of one use: the short
// identification of the device list, or one settings-and-update session of
// the update dialog. kvd_device carries what every model shares: the link
// thread with its outgoing queue, the acknowledged send, the pending set, the
// identification operations and the start of the firmware transfer. The seven
// model classes (drivers/Models.h) fill in the model-specific operations.
//
// A driver whose link thread could not be started (or that was created with
// links switched off, see Options) is "without link": every operation that
// sends fails without sending, IsConnected is false and HasFeature is true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "common/DeviceInfo.h"
#include "drivers/Identity.h"
#include "drivers/IdentityTexts.h"
#include "drivers/PendingSet.h"
#include "drivers/StoreSnapshot.h"
#include "link/CommunicationThread.h"
#include "link/OutgoingMessage.h"
#include "package/FirmwareImage.h"
#include "update/BurnerThread.h"


// A driver's access state: where the session on the device stands.
enum AccessState : uint8_t {
    kAccessNone = 0,      // nothing asked yet
    kAccessWaiting = 1,   // a request is outstanding (set by the update before each request)
    kAccessGranted = 2,   // the device answered 76, 0xFF
    kAccessPassword = 3,  // the device answered 76 with anything else: it wants its password
};

// The calls by use (the virtual ones stand below in the order of the class's
// table of virtual functions, which the models share):
//   session   StartSession, SendPassword, ChangePassword, EndSession,
//             SetAccessState, GetAccessState
//   read      RequestParameter, HandleMessage, ExpectsAnswer, ExpectedElements,
//             Answered, ClearAnswered, FreezeStore, ResetStore, ExportStore
//   write     ImportStore, IsPending, SetPending, ClearPending, ClearAllPending,
//             MarkAllPending, PendingCount, IsAnyPending, HasPending,
//             ElementCount, WriteElement, WriteParameter, WritePending,
//             WriteMessage
//   identity  RequestVersionText, RequestImei, RequestGsmVersion,
//             RequestGpsVersion, RequestIdentityBlock, RequestRadioModule,
//             ReadIdentityBlock, ReadSalesCode, WaitVersionText, GetVersionText,
//             GetVariantLetter, GetIdentityBlock, HasFeature
//   device    GetDeviceName, SetDeviceName, GetLevel, SetLevel, SendLevel,
//             SendControl (the models' own settings; only tests call them)
//   link      IsConnected, SendMessage, QueueMessage, SendCommand,
//             DiscardQueuedMessages
//   transfer  SelectFirmware, StartBurner
// Unless a contract says otherwise, a call is made on the thread that owns the
// driver (the update's or the identification's), never on the link thread;
// a send returns 0 when the device acknowledged it and non-zero otherwise.
class kvd_device {
public:
    // Virtual operations: the driver interface every model implements.
    virtual ~kvd_device();  // stops the transfer, then the link; releases the pending set
    // write: marks (id, 0) of every id of the model's settings range
    virtual void MarkAllPending() = 0;
    // read: one message from the device into the store (marked pending), an
    // identity text or the session answer; unknown ids change nothing. Always 0.
    virtual int HandleMessage(const uint8_t* message, int length) = 0;
    virtual void SetPending(int id, int element) = 0;  // write: marks (id, element)
    // identity: a capability by feature number, from the identity block (true
    // without link)
    virtual bool HasFeature(int feature) = 0;
    // write: sends 2, id, element, value from the store; 1 without sending for
    // an id that is no array of the model
    virtual int WriteElement(int id, int element) = 0;
    // write: sends 1, id, value from the store; 0 without sending for an id that
    // is no writable scalar of the model
    virtual int WriteParameter(int id) = 0;
    // session: sends 0x2C 0xCC, old and new password; -1 when no answer came
    virtual int ChangePassword(const wchar_t* oldPassword, const wchar_t* newPassword) = 0;
    // transfer: true (and remembered) when the image fits the model
    virtual bool SelectFirmware(const FirmwareImage* image) = 0;
    virtual int SendPassword(const wchar_t* password) = 0;  // session: 0x2C 0x55 + 16 bytes
    virtual int SendControl(uint8_t code) = 0;              // device: 0x20, code
    virtual wxString GetDeviceName() = 0;                   // device: parameter 3 as text
    virtual void SetDeviceName(const wxString& name) = 0;   // device: parameter 3, 16 bytes
    virtual uint8_t GetLevel() = 0;                         // device: the level, display units
    virtual void SetLevel(uint8_t value) = 0;               // device: the level into the store
    virtual int SendLevel(uint8_t value) = 0;               // device: 41, the level
    virtual void SetAccessState(uint8_t state) = 0;         // session: before each request
    virtual int EndSession() = 0;                           // session: 0x2C 0xDD
    virtual uint8_t GetAccessState() = 0;                   // session: AccessState
    virtual uint8_t PendingCount() = 0;                     // write: pending entries
    virtual bool IsAnyPending(int id) = 0;                  // write: any element of id
    virtual bool IsPending(int id, int element) = 0;        // write: (id, element) marked
    // link: the link thread holds an open handle (any thread may ask)
    virtual bool IsConnected() = 0;
    virtual void ClearAllPending() = 0;  // write: no mark left
    virtual int StartSession() = 0;      // session: 0x2C 0xAA
    virtual bool HasPending() = 0;       // write: any mark
    // write: what is pending of id (elementCount 0: a scalar); -1 at the first
    // write not acknowledged
    virtual int WritePending(int id, int elementCount) = 0;
    virtual void ClearPending(int id, int element) = 0;  // write: unmarks (id, element)
    virtual void ResetStore();                           // read: store and marks cleared
    virtual int ElementCount(int id);                    // write: elements of id, 0: scalar

    // Acknowledged send: at most three attempts, each queues a copy of the
    // message and waits for the device's acknowledgement. 0 when acknowledged,
    // non-zero after the last attempt or without link. Never call it on the
    // link thread.
    int SendMessage(const uint8_t* data, int length);
    // Posts a copy of the message to the link's queue without waiting.
    void QueueMessage(const uint8_t* data, int length);
    int RequestParameter(uint8_t id);
    int RequestVersionText();          // 13: answer message 0
    int RequestImei();                 // 14: answer message 63
    int RequestGsmVersion();           // 15: answer message 64
    int RequestGpsVersion();           // 16: answer message 65
    int RequestIdentityBlock();        // 19: answer message 61
    int RequestRadioModule();          // 43: answer message 77
    int SendCommand(uint8_t command);  // any one-byte command

    // Identification (drivers without parent): these read the process-wide
    // buffers that the identification callback fills.
    const uint8_t* ReadIdentityBlock();  // 24 bytes, about 500 ms at most
    const char* ReadSalesCode();         // at most 8 characters, about 500 ms at most
    bool WaitVersionText(char* out);     // out: 200 bytes; about 2 s at most

    // Starts the firmware transfer of the selected image. The outcome arrives
    // later as EVT_LINK_RESULT: the result is -1 when the transfer started,
    // a code of update/BurnResult.h when it could not (kBurnImageRefused: no
    // image selected, kBurnNoBootLoader: the thread could not be created or
    // run; no event follows then). In boot-loader mode the driver's link goes
    // to the transfer, which stops it: the driver is without link afterwards.
    int StartBurner();

    // The read stage's bookkeeping: ExpectsAnswer tells whether the model's
    // device answers a request for this parameter id; ExpectedElements how
    // many elements (id, 0..n-1) a complete read of it brings (1 for a
    // scalar); Answered whether an answer that settles (id, element) - held,
    // or whole but beyond what the model can hold - arrived since
    // ClearAnswered. A short or malformed answer settles nothing.
    virtual bool ExpectsAnswer(int id) { return false; }
    virtual int ExpectedElements(int id) { return ExpectsAnswer(id) ? 1 : 0; }

    // The settings read (store, marks and answers the store could not hold)
    // for a backup; false when the model keeps none.
    virtual bool ExportStore(StoreSnapshot& out) const { return false; }
    // Puts a backup's settings into the store and marks; false (store and
    // marks unchanged) when they do not fit the model's catalogue, with the
    // reason in error.
    virtual bool ImportStore(const StoreSnapshot& in, std::string& error) { return false; }
    // The message that writes (id, element) from the store (element 0 for a
    // scalar); false when nothing would be sent.
    virtual bool WriteMessage(int id, int element, std::vector<uint8_t>& out) const {
        return false;
    }
    bool Answered(int id) const { return answered.AnyOf(id); }
    bool Answered(int id, int element) const { return answered.Test(id, element); }
    void ClearAnswered() { answered.Clear(); }
    // While frozen, parameter answers are neither stored nor marked: the values
    // read before a burn stay as they were, whatever arrives late.
    void FreezeStore(bool frozen) { storeFrozen = frozen; }
    bool StoreFrozen() const { return storeFrozen; }
    // Drops every message still waiting in the outgoing queue and every frame
    // of the link that has not gone out whole (a frame partly out is finished
    // first), so that nothing queued before a burn reaches the new firmware
    // after it. Blocks until the link thread confirms, at most
    // Options::discardWaitMs (about 500 ms): 0 when done, -1 on time-out.
    int DiscardQueuedMessages();

    // Where HandleMessage shows the identity texts; found from the parent by
    // the constructor, replaceable (null: none shown).
    void SetIdentityTexts(IdentityTexts* texts) { identityTexts = texts; }
    const uint8_t* GetIdentityBlock() const { return identityBlock; }
    const FirmwareImage* GetSelectedImage() const { return selectedImage; }
    // The firmware name the device reported in message 0 (process-wide, see
    // drivers/Identification.h) and its variant letter ('N': no settings).
    wxString GetVersionText() const;
    char GetVariantLetter() const;
    bool HasLink() const { return linkThread != nullptr; }
    bool IsBootLoaderMode() const { return bootLoaderMode; }
    const std::string& BootLoaderMarker() const { return bootMarker; }
    const std::wstring& BootLoaderSerial() const { return bootSerial; }

    // Process-wide settings of new drivers; the defaults are the device
    // protocol's. Tests switch links off or shorten the waits.
    struct Options {
        bool startLink = true;  // false: every new driver is without link
        void (*configureLink)(CommunicationThread*) = nullptr;  // before Run()
        // Timing of the driver's link and of the firmware transfer; unset: the
        // device protocol's (or what configureLink sets).
        std::optional<CommunicationThread::Timing> linkTiming;
        std::optional<BurnerThread::Timing> burnerTiming;
        int identityPolls = 50;  // ReadIdentityBlock, ReadSalesCode
        uint32_t identityPollMs = 10;
        int versionTries = 40;  // WaitVersionText
        uint32_t versionPollMs = 50;
        uint32_t linkEndPollMs = 10;    // 05 family: wait for the links to end
        uint32_t linkEndWaitMs = 3000;  // ... at most this long
        int sendAttempts = 3;           // SendMessage
        uint32_t discardWaitMs = 500;   // DiscardQueuedMessages
        bool failBurnerRun = false;     // tests: StartBurner's thread never runs
    };
    // What a driver created without options uses. Prefer passing options to
    // the constructor (CreateUpdateDriver) over changing these.
    static Options& DefaultOptions();

protected:
    // Base part of the construction: keeps the parent, the device record and
    // the model's boot-loader values; clears the sales-code and identity
    // block buffers.
    kvd_device(wxEvtHandler* parent, const DeviceInfo& device, bool bootLoaderMode,
               const char* bootMarker, const wchar_t* bootSerial, const Options& options);

    // Model part: creates and runs the link thread (none when it cannot be
    // created), then clears the pending set.
    void StartLink();
    // Stops the burner thread, then the link thread (the burner may use the
    // link until it has ended); with waitForLinks, then waits (bounded) until
    // no link thread is active any more.
    void StopThreads(bool waitForLinks);

    void ShowText(IdentityField field, const wxString& text);
    int SendBytes(const std::vector<uint8_t>& message);

    wxEvtHandler* parent;
    IdentityTexts* identityTexts;
    const FirmwareImage* selectedImage = nullptr;
    DeviceInfo device;
    bool bootLoaderMode;
    OutgoingQueue outgoingQueue;
    CommunicationThread* linkThread = nullptr;
    BurnerThread* burnerThread = nullptr;
    std::string bootMarker;
    std::wstring bootSerial;
    PendingSet pending;
    uint8_t identityBlock[identity::kBlockSize] = {};
    uint8_t radioModule[identity::kRadioRecordSize] = {};
    uint8_t accessState = 0;
    PendingSet answered;  // (id, element) settled by an answer since ClearAnswered
    bool storeFrozen = false;
    const Options options;  // copied at construction

private:
    kvd_device(const kvd_device&) = delete;
    kvd_device& operator=(const kvd_device&) = delete;
};
