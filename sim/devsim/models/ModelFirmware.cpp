#include "sim/devsim/models/ModelFirmware.h"

#include "sim/devsim/models/HexText.h"

#include <cstdlib>
#include <sstream>

namespace devsim {

using nlohmann::json;

// Enough to diagnose a run; older entries are dropped beyond it.
static const size_t kMaxRefused = 1000;

ModelFirmware::ModelFirmware(uint16_t productId, const Catalogue& catalogue,
                             const FirmwareIdentity& identity)
    : family_(FamilyOf(productId)),
      identity_(identity),
      store_(catalogue),
      session_(identity.password) {}

// The private helpers take no lock of their own, so they may run only from here or from Control,
// with mutex_ held.
void ModelFirmware::OnMessage(const uint8_t* message, size_t length, DeviceHost& host) {
    std::vector<Message> answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A silent device leaves no trace: the message is not even listed as refused.
        if (identity_.silent || !message || length == 0) return;
        answers = Handle(message, length);
    }
    // Sent outside the lock because std::mutex is not recursive: a Send that led back into this
    // object on the same thread would block forever.
    for (const Message& m : answers) host.Send(m);
}

std::vector<Message> ModelFirmware::Handle(const uint8_t* m, size_t length) {
    std::string refused;
    switch (m[0]) {
    case 0x2C: {
        Message answer = session_.OnMessage(m, length, refused);
        if (!refused.empty()) Refuse(m, length, refused);
        if (answer.empty()) return {};
        return {answer};
    }
    case 1:
    case 2:
    case 3:
    case 41: return HandleSetting(m, length);
    case 48:
        if (family_ == Family::Kvd05) {
            files_.OnAnswer(m, length);
            return {};
        }
        break;
    default: {
        Message answer = IdentityAnswer(m, length, family_, identity_);
        if (!answer.empty()) return {answer};
        break;
    }
    }
    Refuse(m, length, "not handled by this model");
    return {};
}

// A firmware of variant 'N' (fourth character of its name) keeps no radio
// settings in 131 but reports the radio module's version there; the 05
// family has no such variant.
static bool ReportsRadioVersion(Family family, const std::string& versionText) {
    // The size test comes first because versionText may have fewer than four characters.
    return family != Family::Kvd05 && versionText.size() > 3 && versionText[3] == 'N';
}

// Serves reads (3), the level (41) and writes (1 and 2). The session test stands before all of
// them, so a new settings message belongs below it.
std::vector<Message> ModelFirmware::HandleSetting(const uint8_t* m, size_t length) {
    if (!session_.Open()) {
        Refuse(m, length, "no session");
        return {};
    }
    if (m[0] == 3) {
        if (length != 2) {
            Refuse(m, length, "read request of wrong length");
            return {};
        }
        // A firmware that takes read requests but never answers them (a fault).
        if (muteReads_) return {};
        // Decided ahead of the store, so the store's own 131 is not reported for such a variant,
        // and answer faults set for 131 do not touch this message.
        if (m[1] == 131 && ReportsRadioVersion(family_, identity_.versionText))
            return {RadioVersionMessage()};
        // An id the device does not have gets no answer: the program reads
        // whole id ranges, so that is no fault of the request.
        return WithAnswerFaults(m[1], store_.Answer(m[1]));
    }
    if (m[0] == 41) {  // the level on its own: kept as parameter 127
        // The 05 tables hold 127 as a single byte, so element 0 is the whole value. A null pointer
        // is refused like a wrong length.
        std::vector<uint8_t>* level = store_.MutableValue(127);
        if (length != 2 || !level)
            Refuse(m, length, "level message of wrong length");
        else
            (*level)[0] = m[1];
        return {};
    }
    std::string refused = store_.Write(m, length);
    if (!refused.empty()) Refuse(m, length, refused);
    return {};
}

// Drops the oldest entry first: with 1000 entries held, the next refusal pushes out the first.
void ModelFirmware::Refuse(const uint8_t* m, size_t length, const std::string& reason) {
    if (refused_.size() >= kMaxRefused) refused_.pop_front();
    refused_.push_back({{"hex", ToHex(m, length)}, {"reason", reason}});
}

json ModelFirmware::DumpSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.Dump();
}

// A failed load sets error and leaves the stored values as they were.
bool ModelFirmware::LoadSettings(const json& settings, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.Load(settings, error);
}

void ModelFirmware::SeedSettings(uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Seed(seed);
}

// Also ends the session and the login, so the program must start again before its next read. The
// password, the refused list and the faults set by command stay.
void ModelFirmware::BlankSettings() {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.Blank();
    session_.Reset();
}

json ModelFirmware::Refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return json(refused_);
}

bool ModelFirmware::SessionOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_.Open();
}

// False means the command is unknown to this model. A known command with bad arguments returns
// true and carries the error text in reply.
bool ModelFirmware::Control(const std::string& command, const std::string& args, DeviceHost& host,
                            std::string& reply) {
    std::vector<Message> out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (command == "refused") {
            reply = json(refused_).dump();
        } else if (command == "refused-clear") {
            refused_.clear();
            reply = "ok";
        } else if (command == "mute-reads") {
            if (args != "on" && args != "off") {
                reply = "error mute-reads takes on or off";
            } else {
                muteReads_ = args == "on";
                reply = "ok";
            }
        } else if (command == "answer-fault") {
            reply = AnswerFaultCommand(args);
        } else if (command == "session") {
            reply = json{{"open", session_.Open()}, {"password", session_.HasPassword()}}.dump();
        } else if (family_ != Family::Kvd05 || !FileControl(command, args, out, reply)) {
            // The family test stands first, so FileControl is not run outside the 05 family.
            return false;
        }
    }
    for (const Message& m : out) host.Send(m);
    return true;
}

// "answer-fault none | drop ID E | short ID E | count ID N | replace ID HEX |
// vary-last ID": what the answers to a read of ID suffer, until "none".
std::string ModelFirmware::AnswerFaultCommand(const std::string& args) {
    std::istringstream in(args);
    std::string kind, value;
    unsigned id = 0;
    in >> kind;
    if (kind == "none") {
        answerFaults_.clear();
        return "ok";
    }
    if (!(in >> id) || id > 254)
        return "error answer-fault none|drop ID E|short ID E|count ID N|"
               "replace ID HEX|vary-last ID";
    AnswerFault& f = answerFaults_[uint8_t(id)];
    in >> value;
    const int n = value.empty() || value.size() > 3 ? -1 : std::atoi(value.c_str());
    if (kind == "drop" && n >= 0)
        f.dropElement = n;
    else if (kind == "short" && n >= 0)
        f.shortElement = n;
    else if (kind == "count" && n >= 0 && n < 256)
        f.countByte = n;
    else if (kind == "replace" && FromHex(value, f.replacement) && !f.replacement.empty()) {
    } else if (kind == "vary-last")
        f.varyLast = true;
    else
        return "error answer-fault " + kind + ": bad arguments";
    return "ok";
}

std::vector<Message> ModelFirmware::WithAnswerFaults(uint8_t id, std::vector<Message> answers) {
    const auto it = answerFaults_.find(id);
    if (it == answerFaults_.end()) return answers;
    const AnswerFault& f = it->second;
    // Stands in for the whole set of answers, even an empty one, and rules out the other faults of
    // this id.
    if (!f.replacement.empty()) return {f.replacement};
    std::vector<Message> out;
    for (Message& m : answers) {
        // In an array's answer byte 0 is the id and byte 1 the element.
        const int element = m.size() >= 2 ? m[1] : -1;
        if (element == f.dropElement) continue;
        if (element == f.shortElement && m.size() > 1) m.pop_back();
        if (f.countByte >= 0 && m.size() >= 3) m[2] = uint8_t(f.countByte);
        // The counter is shared by all ids and moves on with each message, not each read: the four
        // answers of an array read first end in 0, 1, 2, 3, those of the next read in 4 to 7. It
        // runs after the shortening, so it changes the byte that is last by then.
        if (f.varyLast && m.size() >= 2) m.back() = uint8_t(varied_++ % 12);
        out.push_back(std::move(m));
    }
    return out;
}

// The device starts a file request; the program's answer arrives later as
// message 48 and shows up in "file-answers".
bool ModelFirmware::FileControl(const std::string& command, const std::string& args,
                                std::vector<Message>& out, std::string& reply) {
    if (command == "file-answers") {
        reply = files_.Answers().dump();
        return true;
    }
    if (command == "file-answers-clear") {
        files_.Clear();
        reply = "ok";
        return true;
    }
    // False travels through Control to the caller as an unknown command.
    if (command != "file-open" && command != "file-write" && command != "file-close") return false;
    Message request;
    std::string error;
    if (!FileClient::BuildRequest(command, args, request, error)) {
        reply = "error " + error;
        return true;
    }
    // Only queued here; Control sends it once the lock is released.
    out.push_back(request);
    reply = "ok";
    return true;
}

}  // namespace devsim
