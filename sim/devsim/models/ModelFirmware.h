// The application firmware of one emulated device model: its settings store
// (laid out by the model's parameter table), its identity messages, session
// access and, in the 05 family, the device's side of the file service.
//
// Parameter reads {3, id}, writes {1, ...} / {2, ...} and the level {41, v}
// are served only inside a granted session (0x2C 0xAA answered with 76 0xFF,
// until 0x2C 0xDD or a restart); outside one they are refused: acknowledged
// by the core, but neither answered nor stored. Identity requests and the
// session messages are served at any time.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "sim/devsim/AppFirmware.h"
#include "sim/devsim/models/FileClient.h"
#include "sim/devsim/models/Identity.h"
#include "sim/devsim/models/Session.h"
#include "sim/devsim/models/SettingsStore.h"

namespace devsim {

class ModelFirmware : public AppFirmware {
public:
    ModelFirmware(uint16_t productId, const Catalogue& catalogue, const FirmwareIdentity& identity);

    void OnMessage(const uint8_t* message, size_t length, DeviceHost& host) override;
    nlohmann::json DumpSettings() const override;
    bool LoadSettings(const nlohmann::json& settings, std::string& error) override;
    void SeedSettings(uint32_t seed) override;
    void BlankSettings() override;
    // Model commands: "refused", "refused-clear", "session", "mute-reads",
    // "answer-fault"; in the 05 family
    // also "file-open", "file-write", "file-close", "file-answers",
    // "file-answers-clear".
    bool Control(const std::string& command, const std::string& args, DeviceHost& host,
                 std::string& reply) override;

    // Messages refused since the last "refused-clear", with the reason.
    nlohmann::json Refused() const;
    bool SessionOpen() const;

private:
    std::vector<Message> Handle(const uint8_t* m, size_t length);
    std::vector<Message> HandleSetting(const uint8_t* m, size_t length);
    bool FileControl(const std::string& command, const std::string& args, std::vector<Message>& out,
                     std::string& reply);
    void Refuse(const uint8_t* m, size_t length, const std::string& reason);
    std::string AnswerFaultCommand(const std::string& args);
    std::vector<Message> WithAnswerFaults(uint8_t id, std::vector<Message> answers);

    mutable std::mutex mutex_;
    Family family_;
    FirmwareIdentity identity_;
    SettingsStore store_;
    Session session_;
    FileClient files_;
    std::deque<nlohmann::json> refused_;
    bool muteReads_ = false;  // read requests acknowledged, never answered
    // Faults of the answers to read requests, by id ("answer-fault").
    struct AnswerFault {
        int dropElement = -1;   // this element's answer is not sent
        int shortElement = -1;  // this element's answer loses its last byte
        int countByte = -1;     // byte 2 (an array's element count) of every answer
        Message replacement;    // sent instead of the answers
        bool varyLast = false;  // the last byte counts 0 to 11 from read to read
    };
    std::map<uint8_t, AnswerFault> answerFaults_;
    uint8_t varied_ = 0;
};

}  // namespace devsim
