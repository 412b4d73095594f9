#include "ui/EngineThread.h"

#include <utility>

namespace {

// A string handed to another thread: its own buffer, shared with nobody.
wxString DetachedCopy(const wxString& text) { return wxString(text.wc_str(), text.length()); }

// The engine thread's object, on that thread; null on every other.
thread_local const EngineThread* t_engineThreadRunning = nullptr;

}  // namespace

struct EngineThread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Under mutex:
    bool woken = true;      // events may wait in the engine's inbox
    bool ending = false;    // RequestEnd: leave after the commands
    bool stopping = false;  // Stop: leave now; calls to the view are no longer awaited
    std::deque<Command> commands;
    // The snapshot: written by whichever thread owns the engine.
    std::atomic<int> state{static_cast<int>(UpdateState::Idle)};
    std::atomic<int> phase{static_cast<int>(UpdatePhase::Idle)};
    std::atomic<bool> verifying{false};
};

EngineThread::EngineThread(UpdateObserver& view, IdentityTexts& texts, Post post,
                           std::function<void()> begun, std::function<void()> ended)
    : view(view),
      texts(texts),
      post(std::move(post)),
      begun(std::move(begun)),
      ended(std::move(ended)),
      shared(std::make_shared<Shared>()) {}

EngineThread::~EngineThread() { Stop(); }

void EngineThread::Start(UpdateEngine& owned) {
    if (Running()) return;
    engine = &owned;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->woken = true;  // what arrived before is handled first
        shared->ending = false;
        shared->stopping = false;
    }
    // The link's threads wake the loop; the lambda keeps what it touches alive.
    std::shared_ptr<Shared> s = shared;
    engine->SetWakeUp([s] {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->woken = true;
        }
        s->changed.notify_all();
    });
    Publish();
    thread = std::thread([this] { Run(); });
}

void EngineThread::Send(Command command) {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->commands.push_back(command);
    }
    shared->changed.notify_all();
}

void EngineThread::RequestEnd() {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ending = true;
    }
    shared->changed.notify_all();
}

void EngineThread::Stop() {
    if (!Running()) return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stopping = true;
    }
    shared->changed.notify_all();
    thread.join();
    // The engine is the caller's again: what it is now is what is shown.
    Publish();
}

EngineThread::Snapshot EngineThread::Shown() const {
    Snapshot s;
    s.state = static_cast<UpdateState>(shared->state.load());
    s.phase = static_cast<UpdatePhase>(shared->phase.load());
    s.verifying = shared->verifying.load();
    return s;
}

void EngineThread::Publish() {
    if (engine == nullptr) return;
    shared->state = static_cast<int>(engine->State());
    shared->phase = static_cast<int>(engine->Phase());
    shared->verifying = engine->Verifying();
}

// The dialog's timers did this before: the events first (as the event loop
// handled them between two timer events), then the poll and the step when due.
void EngineThread::Run() {
    constexpr Clock::time_point kNever = Clock::time_point::max();
    t_engineThreadRunning = this;
    for (;;) {
        std::deque<Command> commands;
        bool leave = false;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            const auto ready = [this] {
                return shared->woken || shared->ending || shared->stopping ||
                       !shared->commands.empty();
            };
            const Clock::time_point due = std::min(pollDue, stepDue);
            if (due == kNever)
                shared->changed.wait(lock, ready);
            else
                shared->changed.wait_until(lock, due, ready);
            if (shared->stopping) break;
            commands.swap(shared->commands);
            shared->woken = false;
            leave = shared->ending;
        }
        engine->DispatchEvents();
        for (Command command : commands) RunCommand(command);
        if (leave) break;
        if (Clock::now() >= pollDue) {
            const int delay = engine->Poll();
            pollDue = delay < 0 ? kNever : Clock::now() + std::chrono::milliseconds(delay);
        }
        if (Clock::now() >= stepDue) {
            // Due a tick after this step began (RunUpdateToEnd does the same).
            const Clock::time_point stepBegan = Clock::now();
            const int delay = engine->Step();
            stepDue = delay < 0 ? kNever : stepBegan + std::chrono::milliseconds(delay);
        }
        Publish();
    }
    Publish();
    bool endAsked = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        endAsked = shared->ending && !shared->stopping;
    }
    t_engineThreadRunning = nullptr;
    if (endAsked) post(ended);
}

void EngineThread::RunCommand(Command command) {
    switch (command) {
    case Command::Begin: {
        const int delay = engine->Begin();
        if (delay < 0) return;
        stepDue = Clock::now() + std::chrono::milliseconds(delay);
        Publish();
        post(begun);
        return;
    }
    case Command::Exit:
        engine->Exit();
        Publish();
        return;
    }
}

bool EngineThread::CallView(std::function<void()> call) {
    // Not on the engine thread (the view's own, while no thread runs): at once.
    if (t_engineThreadRunning != this) {
        call();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<Shared> s = shared;
    post([s, done, call] {
        call();
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            *done = true;
        }
        s->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [&] { return *done || shared->stopping; });
    return *done;
}

void EngineThread::OnStageStarted(UpdateStage stage) {
    Publish();
    UpdateObserver* v = &view;
    post([v, stage] { v->OnStageStarted(stage); });
}

void EngineThread::OnStageDone(UpdateStage stage) {
    Publish();
    UpdateObserver* v = &view;
    post([v, stage] { v->OnStageDone(stage); });
}

void EngineThread::OnProgress(UpdateStage stage, int value, int range) {
    UpdateObserver* v = &view;
    post([v, stage, value, range] { v->OnProgress(stage, value, range); });
}

void EngineThread::OnSettingsSupport(bool supported) {
    UpdateObserver* v = &view;
    post([v, supported] { v->OnSettingsSupport(supported); });
}

bool EngineThread::OnPasswordNeeded(wxString& password) {
    Publish();
    struct Answer {
        bool given = false;
        wxString password;
    };
    // Written on the view's thread before CallView sees it done.
    auto answer = std::make_shared<Answer>();
    UpdateObserver* v = &view;
    if (!CallView([v, answer] { answer->given = v->OnPasswordNeeded(answer->password); }))
        return false;
    if (answer->given) password = DetachedCopy(answer->password);
    return answer->given;
}

void EngineThread::OnNotice(const wxString& text) {
    UpdateObserver* v = &view;
    post([v, copy = DetachedCopy(text)] { v->OnNotice(copy); });
}

// The update goes on to its end only once the user has seen the result.
void EngineThread::OnSucceeded() {
    Publish();
    UpdateObserver* v = &view;
    CallView([v] { v->OnSucceeded(); });
}

void EngineThread::OnFailed(int code, const wxString& advice) {
    Publish();
    UpdateObserver* v = &view;
    post([v, code, copy = DetachedCopy(advice)] { v->OnFailed(code, copy); });
}

void EngineThread::OnEnded() {
    Publish();
    UpdateObserver* v = &view;
    post([v] { v->OnEnded(); });
}

// Called on the engine thread (from DispatchEvents): the loop runs the poll.
void EngineThread::SchedulePoll(int delayMs) {
    pollDue =
        delayMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(delayMs);
}

void EngineThread::SetIdentityText(IdentityField field, const wxString& text) {
    IdentityTexts* t = &texts;
    post([t, field, copy = DetachedCopy(text)] { t->SetIdentityText(field, copy); });
}
