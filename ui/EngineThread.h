// The update dialog's engine thread: while the dialog is shown, a thread of
// its own owns the UpdateEngine and runs its loop (the link's events, the
// device poll and the update's steps at the delays they ask for). A device
// that is slow to acknowledge, or acknowledges nothing at all, holds up this
// thread for the driver's acknowledged sends, never the window.
//
// Threads and lifetimes:
//   - The engine belongs to whoever created it (the dialog) and outlives the
//     thread. From Start() until Stop() has returned the thread owns it: no
//     other thread calls into it, but for EventSink(), which any thread may
//     use. Before Start() and after Stop() the view's thread owns it again
//     (set-up calls such as SetRestore, and reads such as Succeeded()).
//   - Start, Send, RequestEnd, Stop, Running and Shown are called on the
//     view's thread (the GUI thread).
//   - The engine reports to this object on the engine thread; each report
//     reaches the view observer through post, on the view's thread, in the
//     order made, with copies of its arguments. OnPasswordNeeded and
//     OnSucceeded wait until the view has run them (the user answered the
//     prompt or saw the result); Stop() ends that wait (a cancelled password).
//   - SchedulePoll and BeforePause are the thread's own business; the view
//     hears neither.
//   - post must run its callable on the view's thread, or drop it once the
//     view is gone (the dialog's CallAfter does both). No callable posted
//     touches this object: they may run after it is gone.
// Nothing here uses a window: the view decides how its thread is reached.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "drivers/IdentityTexts.h"
#include "engine/UpdateEngine.h"

class EngineThread : private UpdateObserver, private IdentityTexts {
public:
    using Post = std::function<void(std::function<void()>)>;

    // What the view asks of the engine; run on the engine thread in the order sent.
    enum class Command {
        Begin,  // UpdateEngine::Begin; begun runs on the view's thread when it started
        Exit,   // UpdateEngine::Exit: leaving without an update
    };

    // What the view may know of the engine while the thread owns it: taken
    // on the engine thread after every step and before every report.
    struct Snapshot {
        UpdateState state = UpdateState::Idle;
        UpdatePhase phase = UpdatePhase::Idle;
        bool verifying = false;
    };

    // view hears the engine's reports and texts its identity texts, both
    // through post; begun after a Begin command started the update, ended
    // once the thread has left after RequestEnd.
    EngineThread(UpdateObserver& view, IdentityTexts& texts, Post post, std::function<void()> begun,
                 std::function<void()> ended);
    // Stops the thread (Stop).
    ~EngineThread() override;
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // What to give the engine at its construction, to report to and to
    // show the identity texts through.
    UpdateObserver& Observer() { return *this; }
    IdentityTexts& Texts() { return *this; }

    // The thread takes the engine over and runs its loop. Nothing when it runs.
    void Start(UpdateEngine& engine);
    void Send(Command command);
    // The thread leaves once the commands sent before are done and the
    // current step is over; then ended runs on the view's thread. The view
    // calls Stop() from there to take the engine back.
    void RequestEnd();
    // Ends the thread after its current step and waits for it; a password
    // prompt still awaited counts as cancelled. Then the engine is the
    // caller's again. Nothing when the thread does not run.
    void Stop();
    bool Running() const { return thread.joinable(); }
    // The engine as last taken by the thread (or by Start and Stop).
    Snapshot Shown() const;

private:
    struct Shared;

    void Run();
    void RunCommand(Command command);
    void Publish();
    // Runs call on the view's thread and waits until it has run; false when
    // Stop() came first (call may still run later).
    bool CallView(std::function<void()> call);

    // UpdateObserver, on the engine thread.
    void OnStageStarted(UpdateStage stage) override;
    void OnStageDone(UpdateStage stage) override;
    void OnProgress(UpdateStage stage, int value, int range) override;
    void OnSettingsSupport(bool supported) override;
    bool OnPasswordNeeded(wxString& password) override;
    void OnNotice(const wxString& text) override;
    void OnSucceeded() override;
    void OnFailed(int code, const wxString& advice) override;
    void OnEnded() override;
    void SchedulePoll(int delayMs) override;
    // HowToFinish is the device list window's (UpdateObserver's own).

    // IdentityTexts, on the engine thread.
    void SetIdentityText(IdentityField field, const wxString& text) override;

    using Clock = std::chrono::steady_clock;

    UpdateObserver& view;
    IdentityTexts& texts;
    const Post post;
    const std::function<void()> begun;
    const std::function<void()> ended;
    // Shared with the engine's wake-up and the callables posted to the view:
    // they keep it alive.
    std::shared_ptr<Shared> shared;
    UpdateEngine* engine = nullptr;  // set by Start on the view's thread
    std::thread thread;

    // The engine thread's own: when the poll and the next step are due.
    Clock::time_point pollDue = Clock::time_point::max();
    Clock::time_point stepDue = Clock::time_point::max();
};
