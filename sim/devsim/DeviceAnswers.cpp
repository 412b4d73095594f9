// A firmware that is slow to answer, or loses answers, while its link layer
// acknowledges every message at once: "late-answers MS [ID...]" and
// "lose-answers N [ID...]", the IDs being the first bytes of the program's
// requests whose answers are meant (every request when none is given).
#include <algorithm>
#include <sstream>

#include "sim/common/BusWire.h"
#include "sim/devsim/Device.h"

namespace {

bool Listed(const std::vector<uint8_t>& ids, int request) {
    return ids.empty() || std::find(ids.begin(), ids.end(), request) != ids.end();
}

// "N [ID...]": the number, then request ids (decimal or 0x-hex, at most 255).
bool ParseCountAndIds(const std::string& args, unsigned long max, unsigned long& count,
                      std::vector<uint8_t>& ids) {
    std::istringstream in(args);
    std::string word;
    if (!(in >> word) || !buswire::ParseNumber(word, max, count)) return false;
    ids.clear();
    while (in >> word) {
        unsigned long id = 0;
        if (!buswire::ParseNumber(word, 0xFF, id)) return false;
        ids.push_back(static_cast<uint8_t>(id));
    }
    return true;
}

}  // namespace

std::string Device::AnswerFaultCommand(const std::string& command, const std::string& args) {
    unsigned long n = 0;
    std::vector<uint8_t> ids;
    if (command == "late-answers") {
        if (!ParseCountAndIds(args, 600000, n, ids)) return "error late-answers MS [ID...]";
        answerFaults_.lateMs = static_cast<int>(n);
        answerFaults_.lateIds = ids;
    } else {
        if (!ParseCountAndIds(args, 0xFFFFFFFFul, n, ids)) return "error lose-answers N [ID...]";
        answerFaults_.lose = static_cast<unsigned>(n);
        answerFaults_.loseIds = ids;
    }
    return "ok";
}

bool Device::DivertAnswer(const std::vector<uint8_t>& answer) {
    if (answering_ < 0) return false;  // not an answer to a request (a file request, say)
    if (answerFaults_.lose > 0 && Listed(answerFaults_.loseIds, answering_)) {
        --answerFaults_.lose;
        return true;
    }
    if (answerFaults_.lateMs <= 0 || !Listed(answerFaults_.lateIds, answering_)) return false;
    // Late answers keep their order among themselves; acknowledgements and
    // other messages are not held up behind them. An answer due after the
    // device left the bus (or restarted) is gone with it.
    const uint64_t plug = plugs_;
    loop_.After(answerFaults_.lateMs, [this, answer, plug] {
        if (plug == plugs_ && mode_ == Mode::App && port_->Plugged())
            Emit(answer, FrameSum::Payload);
    });
    return true;
}
