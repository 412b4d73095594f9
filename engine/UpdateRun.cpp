#include "engine/UpdateRun.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
// Being the largest time point, it loses every std::min against a real deadline, so an idle poll
// never shortens a wait.
constexpr Clock::time_point kNever = Clock::time_point::max();

// Forwards every report to the caller's observer and keeps what the runner
// needs: when the poll wants to run, and how the update ended.
class Runner : public UpdateObserver {
public:
    explicit Runner(UpdateObserver& user) : user(user) {}

    void OnStageStarted(UpdateStage stage) override { user.OnStageStarted(stage); }
    void OnStageDone(UpdateStage stage) override { user.OnStageDone(stage); }
    void OnProgress(UpdateStage stage, int value, int range) override {
        user.OnProgress(stage, value, range);
    }
    void OnSettingsSupport(bool supported) override { user.OnSettingsSupport(supported); }
    bool OnPasswordNeeded(wxString& password) override { return user.OnPasswordNeeded(password); }
    void OnNotice(const wxString& text) override { user.OnNotice(text); }
    void OnModelBusy(const std::string& holder) override { user.OnModelBusy(holder); }
    void OnSucceeded() override {
        outcome.end = UpdateOutcome::End::Succeeded;
        user.OnSucceeded();
    }
    void OnFailed(int code, const wxString& advice) override {
        outcome.end = UpdateOutcome::End::Failed;
        outcome.code = code;
        user.OnFailed(code, advice);
    }
    void OnEnded() override { user.OnEnded(); }
    void SchedulePoll(int delayMs) override {
        pollStarted = pollStarted || delayMs >= 0;
        pollDue = delayMs < 0 ? kNever : Clock::now() + std::chrono::milliseconds(delayMs);
    }
    void BeforePause() override { user.BeforePause(); }
    wxString HowToFinish(const UnfinishedUpdate& update) override {
        return user.HowToFinish(update);
    }

    // Held by reference: the caller's observer must outlive the run.
    UpdateObserver& user;
    UpdateOutcome outcome;
    Clock::time_point pollDue = kNever;
    bool pollStarted = false;
};

// One wait of at most a second, then a dispatch even when due has already passed. With due 2500 ms
// away it asks for 1000 ms, so callers must check the time again and loop.
void WaitUntil(UpdateEngine& engine, Clock::time_point due) {
    const auto now = Clock::now();
    if (due > now) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        engine.WaitForEvents(static_cast<uint32_t>(std::min<long long>(ms, 1000)));
    }
    engine.DispatchEvents();
}

// Runs the poll when it is due.
void PollIfDue(UpdateEngine& engine, Runner& runner) {
    if (runner.pollDue == kNever || Clock::now() < runner.pollDue) return;
    // The returned delay replaces any pollDue set through SchedulePoll during the call.
    const int delay = engine.Poll();
    // A poll that has stopped sending (unanswered command) keeps ticking in the
    // dialog; here it is simply over.
    runner.pollDue = delay < 0 || !engine.PollRunning()
                         ? kNever
                         : Clock::now() + std::chrono::milliseconds(delay);
}

}  // namespace

UpdateOutcome RunUpdateToEnd(const DeviceInfo& device, UpdateObserver& observer,
                             const UpdateRunOptions& options) {
    Runner runner(observer);
    UpdateEngine engine(device, runner, options.timing);
    if (options.restore != nullptr) engine.SetRestore(*options.restore, options.restorePath);
    if (!options.saveOnlyPath.empty()) engine.SetSaveOnly(options.saveOnlyPath);
    if (options.recover != nullptr) {
        std::string error;
        if (!engine.SetRecover(*options.recover, &error)) {
            runner.outcome.end = UpdateOutcome::End::Refused;
            runner.outcome.refusal = error;
            return runner.outcome;
        }
    }
    const auto stop = [&options] { return options.stopRequested && options.stopRequested(); };

    // The dialog is opened on a connected device and "Begin Update" pressed
    // once its texts are filled: wait for the link and the poll.
    const Clock::time_point giveUp =
        Clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
    if (engine.Driver() != nullptr && !engine.BootLoaderMode()) {
        while (Clock::now() < giveUp) {
            WaitUntil(engine,
                      std::min(runner.pollDue, Clock::now() + std::chrono::milliseconds(10)));
            PollIfDue(engine, runner);
            if (runner.pollStarted && runner.pollDue == kNever) break;
            if (stop()) {
                runner.outcome.end = UpdateOutcome::End::Quiet;
                return runner.outcome;
            }
        }
        if (!engine.Driver()->IsConnected()) return runner.outcome;  // NotConnected
    }

    runner.outcome.end = UpdateOutcome::End::Quiet;
    runner.outcome.begun = Clock::now();
    int delay = engine.Begin();
    Clock::time_point stepDue = Clock::now() + std::chrono::milliseconds(std::max(delay, 0));
    bool stopAsked = false;
    while (delay >= 0) {
        if (!stopAsked && stop()) {
            stopAsked = true;
            engine.RequestStop();
        }
        WaitUntil(engine, std::min(stepDue, runner.pollDue));
        PollIfDue(engine, runner);
        if (Clock::now() < stepDue) continue;
        // The next step is due a tick after this one began, as a timer that
        // fires every tick: a step that waits for its request's acknowledgement
        // does not stretch every tick of a stage by that wait.
        const Clock::time_point stepBegan = Clock::now();
        delay = engine.Step();
        stepDue = stepBegan + std::chrono::milliseconds(std::max(delay, 0));
    }
    if (const DeviceInfo* back = engine.ReturnedDevice())
        runner.outcome.returnedSerial = back->serialNumber;
    runner.outcome.beforeRestorePath = engine.BeforeRestorePath();
    return runner.outcome;
}
