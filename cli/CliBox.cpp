#include "cli/CliBox.h"
#include "cli/CliProgress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/CliJson.h"
#include "engine/UpdateJournal.h"
#include "platform/ChildProcess.h"
#include "platform/Console.h"
#include "platform/StopRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

// A piece of a worker's output, from its reader threads to the main thread.
struct Chunk {
    size_t worker = 0;
    bool errors = false;  // standard error (plain text), else its events
    // Pushed last by its reader thread, so when it is taken out all text of that stream has
    // already been handled.
    bool end = false;     // the stream ended
    std::string text;
};

// Filled by the reader threads (two per worker), emptied by the main thread.
class Inbox {
public:
    void Push(Chunk chunk) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            chunks.push_back(std::move(chunk));
        }
        // Notified after the lock is released, so the woken main thread does not at once block on
        // the mutex. One waiter exists, so notify_one is enough.
        ready.notify_one();
    }
    // Waits at most the given time for a first chunk, then takes everything queued in one swap, so
    // the readers are held up only briefly. On a timeout the result is empty, which the caller's
    // loop treats as nothing to do.
    std::deque<Chunk> TakeWithin(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> hold(mutex);
        ready.wait_for(hold, wait, [this] { return !chunks.empty(); });
        std::deque<Chunk> taken;
        taken.swap(chunks);
        return taken;
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
};

// A worker goes from Queued to Running to Done, or straight from Queued to Done when its process
// cannot start or a stop comes first. Each move to Done is matched by one increment of the counter
// in Run, which ends the loop.
enum class Phase { Queued, Running, Done };

struct Worker {
    BoxDevice device;
    Phase phase = Phase::Queued;
    std::unique_ptr<platform::ChildProcess> child;
    std::thread readers[2];
    int streamsOpen = 0;
    std::string partial[2];  // an unfinished line of each stream
    // What its events said.
    bool staged = false;  // a stage (of this program's) started
    UpdateStage stage = UpdateStage::Read;
    bool waiting = false;  // for another unit of the model
    int percent = 0;
    Clock::time_point stageStart;
    std::string holder;  // who it waits for
    // The end.
    int status = kExitOk;  // as kvd03-cli would exit for this device alone
    std::string result;    // ResultWord, or kResultKilled
    bool verified = false;
    std::string backup, advice, recover;
    Clock::time_point begun, ended;
    // Why the box ended it itself ("" when it did not): past its bound, or a
    // second stop request.
    std::string endedBy;
    bool overran = false;  // asked to stop for running past its bound
};

class Box {
public:
    Box(const std::vector<BoxDevice>& devices, const CliOptions& options)
        : options(options),
          terminal(!JsonLines() && platform::CursorControl(stdout)),
          jobs(options.jobs == 0 ? devices.size() : options.jobs) {
        for (const BoxDevice& d : devices) {
            workers.emplace_back();
            workers.back().device = d;
            // Units of one boot identity wait for each other before the burn.
            ++unitsOf[d.productId];
        }
    }

    int Run() {
        if (terminal) {
            // One line per device, redrawn in place below this point.
            for (size_t i = 0; i < workers.size(); ++i) std::printf("\n");
            drawn = true;
        }
        size_t done = 0;
        bool forwarded = false;
        bool aborted = false;
        while (done < workers.size()) {
            if (platform::StopRequested() && !forwarded) {
                forwarded = true;
                done += PassOnStop();
            }
            // The user asked twice: every worker ends now; each device's
            // result and the summary still follow.
            if (secondStops > 0 && !aborted) {
                aborted = true;
                EndAllNow();
            }
            for (Worker& w : workers)
                if (w.phase == Phase::Running) Bound(w);
            if (!forwarded) StartQueued(done);
            done += TakeOutput();
            Draw(false);
        }
        Draw(true);
        return End();
    }

    // Counts the user's second (and later) stop requests; any thread.
    std::atomic<int> secondStops{0};

private:
    // A stop request: those under way stop at their safe point; the rest never
    // start. Returns how many that ends.
    size_t PassOnStop() {
        Say("stop requested: each device stops at its next safe point (a second Ctrl-C "
            "ends them at once, even in the middle of the transfer)");
        for (Worker& w : workers)
            if (w.phase == Phase::Running) w.child->RequestStop();
        size_t ended = 0;
        for (Worker& w : workers)
            if (w.phase == Phase::Queued) {
                w.phase = Phase::Done;
                w.status = kExitNotDone;
                w.result = ResultWord(kExitNotDone);
                w.advice = "not started: stop requested";
                Report(w);
                ++ended;
            }
        return ended;
    }

    void EndAllNow() {
        for (Worker& w : workers)
            if (w.phase == Phase::Running)
                EndNow(w,
                       "stopped at once (a second stop "
                       "request)");
    }

    // Starts queued workers while fewer than --jobs run.
    void StartQueued(size_t& done) {
        for (Worker& w : workers) {
            if (running >= jobs) break;
            if (w.phase == Phase::Queued) Start(w, done);
        }
    }

    // What the workers wrote within the next 100 ms; returns how many ended.
    size_t TakeOutput() {
        size_t ended = 0;
        for (Chunk& chunk : inbox.TakeWithin(std::chrono::milliseconds(100))) {
            Worker& w = workers[chunk.worker];
            if (chunk.end) {
                if (--w.streamsOpen == 0) {
                    Finish(w);
                    ++ended;
                }
                continue;
            }
            Take(w, chunk);
        }
        return ended;
    }

    // Every device has ended: the summary (or that there was nothing to
    // update) and the box's exit status, the first failure's.
    int End() {
        int status = kExitOk;
        size_t skipped = 0;
        for (const Worker& w : workers) {
            if (status == kExitOk) status = w.status;
            skipped += w.result == kResultSkipped ? 1 : 0;
        }
        if (skipped == workers.size()) {
            std::printf("No device to update.\n");
            if (status == kExitOk) status = kExitNoDevice;
        } else {
            Summary();  // with --json on the standard error, as all plain text
        }
        if (JsonLines()) EmitSummary(status);
        return status;
    }

    void EmitSummary(int status) {
        UpdateEvent summary;
        summary.kind = UpdateEventKind::Summary;
        summary.devices = workers.size();
        for (const Worker& w : workers) summary.ok += w.status == kExitOk ? 1 : 0;
        summary.exit = status;
        EmitEvent(summary);
    }

    // A worker past its bound (a hang: its own waits are all bounded) is asked
    // to stop at its safe point, and ended when it has not within the grace.
    void Bound(Worker& w) {
        const auto ran =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.begun);
        // The units of its model ahead of it may each hold the boot identity.
        const uint64_t bound = options.boxWorkerBoundMs + uint64_t(options.timing.modelLockWaitMs) *
                                                              (unitsOf.at(w.device.productId) - 1);
        const std::string took = bound >= 120000 ? std::to_string(bound / 60000) + " minutes"
                                                 : std::to_string(bound / 1000) + " seconds";
        if (!w.overran && uint64_t(ran.count()) > bound) {
            w.overran = true;
            w.child->RequestStop();
            if (!terminal && !JsonLines())
                Log(w, "still running after " + took + ": asked to stop");
        } else if (w.overran && w.endedBy.empty() &&
                   uint64_t(ran.count()) > bound + options.boxWorkerGraceMs) {
            EndNow(w, "its worker ran longer than " + took +
                          " and did not stop when asked; it was ended");
        }
    }

    void EndNow(Worker& w, const std::string& why) {
        if (!w.endedBy.empty()) return;
        w.endedBy = why;
        w.child->Kill();
    }

    // A line of the box's own, between the drawn lines or in the log.
    void Say(const std::string& text) {
        EndDraw();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    std::vector<std::string> WorkerArgs(const Worker& w) const {
        std::vector<std::string> args = {platform::OwnExecutable(options.program.c_str()),
                                         "update",
                                         w.device.serial,
                                         "--worker",
                                         std::to_string(unitsOf.at(w.device.productId)),
                                         "--stop-channel"};
        if (!options.timing.dataFolder.empty())
            args.insert(args.end(), {"--data-dir", options.timing.dataFolder.utf8_string()});
        if (!options.timing.lockFolder.empty())
            args.insert(args.end(), {"--lock-dir", options.timing.lockFolder});
        if (!options.passwordFile.empty())
            args.insert(args.end(), {"--password-file", options.passwordFile});
        if (!options.image.empty()) args.insert(args.end(), {"--image", options.image});
        if (options.reinstall) args.push_back("--reinstall");
        if (options.discardUnfinished) args.push_back("--discard-unfinished");
        if (options.verbose) args.push_back("--verbose");
        if (options.all) args.push_back("--if-older");
        args.insert(args.end(), options.timingArgs.begin(), options.timingArgs.end());
        return args;
    }

    void Start(Worker& w, size_t& done) {
        // The position in the vector serves as the worker's id in its chunks. This holds because
        // the vector keeps its size and order once the readers run.
        const size_t index = static_cast<size_t>(&w - workers.data());
        w.child = std::make_unique<platform::ChildProcess>();
        w.begun = Clock::now();
        w.stageStart = w.begun;
        std::string error;
        // No terminal for a worker: a device that wants its password gets it
        // from --password-file (prompts of several devices would mix). Its
        // standard input is its stop channel.
        if (!w.child->Start(WorkerArgs(w), error)) {
            // No reader was started, so no end chunk will ever come for this worker: it has to be
            // closed and counted here, or Run would wait for it forever.
            w.phase = Phase::Done;
            w.status = kExitNotDone;
            w.result = ResultWord(kExitNotDone);
            w.advice = error + ": nothing was done";
            w.ended = Clock::now();
            Report(w);
            ++done;
            return;
        }
        w.phase = Phase::Running;
        ++running;
        // Set before the threads exist, and the end chunks are handled later on this same thread,
        // so the count cannot be lowered before it is set.
        w.streamsOpen = 2;
        // The threads get a plain pointer while the worker keeps ownership; Finish joins them
        // before it waits for the process, and the object outlives both.
        platform::ChildProcess* child = w.child.get();
        for (int s = 0; s < 2; ++s)
            w.readers[s] = std::thread([this, child, index, s] {
                std::string text;
                while (s == 0 ? child->ReadOutput(text) : child->ReadErrors(text)) {
                    inbox.Push({index, s == 1, false, std::move(text)});
                    // A moved-from string has unspecified contents, so it is emptied before the
                    // next read.
                    text.clear();
                }
                inbox.Push({index, s == 1, true, std::string()});
            });
    }

    // Chunks break anywhere, so text is gathered per stream and only whole lines are passed on. If
    // "ab\ncd" arrives, "ab" is handled and "cd" stays; a following "e\n" then completes "cde".
    void Take(Worker& w, const Chunk& chunk) {
        std::string& pending = w.partial[chunk.errors ? 1 : 0];
        pending += chunk.text;
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = pending.substr(start, end - start);
            if (chunk.errors)
                Plain(w, line);
            else
                Event(w, line);
        }
        pending.erase(0, start);
    }

    // A worker's plain text: its progress lines, complaints and sentences are
    // in its events too; shown with --verbose (its diagnostic log as well).
    void Plain(const Worker&, const std::string& line) {
        if (!options.verbose) return;
        EndDraw();
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    void Event(Worker& w, const std::string& line) {
        const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_object()) return;  // not an event: ignored
        if (JsonLines()) EmitRaw(line);
        UpdateEvent e;
        if (!ParseUpdateEvent(json, e)) return;
        if (e.kind == UpdateEventKind::Device) {
            if (!e.from.empty()) w.device.from = e.from;
            if (!e.to.empty()) w.device.to = e.to;
            if (!terminal) Log(w, w.device.from + " -> " + w.device.to);
        } else if (e.kind == UpdateEventKind::Stage || e.kind == UpdateEventKind::Waiting) {
            w.waiting = e.kind == UpdateEventKind::Waiting;
            w.staged = !w.waiting && e.stageKnown;
            w.stage = e.stage;
            w.holder = e.holder;
            w.percent = 0;
            w.stageStart = Clock::now();
            if (!terminal) Log(w, StageText(w));
        } else if (e.kind == UpdateEventKind::Progress && w.waiting && e.stageKnown &&
                   e.stage == UpdateStage::Burn) {
            // The boot identity is its own now: the stream runs.
            w.waiting = false;
            w.staged = true;
            w.stage = e.stage;
            w.stageStart = Clock::now();
            w.percent = std::clamp(e.percent, 0, 100);
            if (!terminal) Log(w, StageText(w));
        } else if (e.kind == UpdateEventKind::Progress && w.staged && e.stageKnown &&
                   e.stage == w.stage) {
            w.percent = std::clamp(e.percent, 0, 100);
        } else if (e.kind == UpdateEventKind::Notice && !terminal) {
            Log(w, e.text);
        } else if (e.kind == UpdateEventKind::Result) {
            w.status = e.exit != kNoExit ? e.exit : kExitUpdateFailed;
            w.result = e.result;
            w.verified = e.settingsVerified;
            w.backup = e.backup;
            w.advice = e.advice;
            w.recover = e.recover;
            if (!e.from.empty()) w.device.from = e.from;
            if (!e.to.empty()) w.device.to = e.to;
        }
    }

    void Finish(Worker& w) {
        for (std::thread& t : w.readers)
            if (t.joinable()) t.join();
        const int exit = w.child->Wait();
        --running;
        w.phase = Phase::Done;
        w.ended = Clock::now();
        if (w.result.empty() && exit >= 0) {
            // It ended on its own without saying how (it could not start up).
            w.status = exit == kExitOk ? kExitUpdateFailed : exit;
            w.result = ResultWord(w.status);
            if (w.advice.empty())
                w.advice = "its worker ended (" + platform::ChildProcess::EndDescription(exit) +
                           ") without a result; run kvd03-cli update " + w.device.serial +
                           " for its own messages";
            if (JsonLines()) EmitEvent(ResultOf(w));
        } else if (w.result.empty() || exit < 0) {
            // Killed: the journal says whether the device was left in the
            // middle of its update.
            w.status = kExitUpdateFailed;
            w.result = kResultKilled;
            w.verified = false;
            const std::string how =
                !w.endedBy.empty() ? w.endedBy
                                   : "its worker " + platform::ChildProcess::EndDescription(exit);
            JournalRecord record;
            if (ReadJournal(CliDataFolder(options), w.device.serial, record) && record.open) {
                w.backup = record.backup;
                w.recover = RecoverCommand(w.device.serial);
                w.advice = how + " in the middle of the update (stage " + record.stage +
                           "); its settings are saved in " + record.backup +
                           ". To finish the update: run " + w.recover;
            } else {
                w.advice = how +
                           " before the device was sent into its boot loader: nothing "
                           "was changed on it; update it again";
            }
            if (JsonLines()) EmitEvent(ResultOf(w));
        }
        if (w.overran && w.endedBy.empty())
            w.advice = "it ran past its bound and was asked to stop; " + w.advice;
        Report(w);
    }

    // What the box knows of a worker's end, for its "result" event.
    static UpdateEvent ResultOf(const Worker& w) {
        UpdateEvent r;
        r.kind = UpdateEventKind::Result;
        r.device = w.device.serial;
        r.result = w.result;
        r.exit = w.status;
        r.advice = w.advice;
        r.backup = w.backup;
        r.recover = w.recover;
        r.settingsVerified = w.verified;
        r.model = w.device.model;
        r.from = w.device.from;
        r.to = w.device.to;
        return r;
    }

    // The end of one device, in a log: one line.
    void Report(const Worker& w) {
        if (terminal) return;
        Log(w, EndText(w));
    }

    void Log(const Worker& w, const std::string& text) {
        std::printf("%s %s: %s\n", w.device.model.c_str(), w.device.serial.c_str(), text.c_str());
        std::fflush(stdout);
    }

    // How a device ended, in its line: "Update Ok!" as for one device.
    static std::string EndText(const Worker& w) {
        if (w.result == kResultSkipped) return std::string(kResultSkipped) + ": " + w.advice;
        if (w.status == kExitOk) return "Update Ok!";
        return w.result + (w.advice.empty() ? "" : ": " + w.advice);
    }

    static std::string StageText(const Worker& w) {
        if (w.waiting)
            return "waiting for another unit of the model" +
                   (w.holder.empty() ? std::string() : " (" + w.holder + ")");
        if (w.staged) return StageName(w.stage);
        return w.phase == Phase::Queued ? "queued" : "starting";
    }

    // On a terminal: every device's line, redrawn in place (at most every
    // 200 ms unless final).
    void Draw(bool final) {
        if (!terminal) return;
        const Clock::time_point now = Clock::now();
        if (!final && now - lastDraw < std::chrono::milliseconds(200)) return;
        lastDraw = now;
        if (!drawn) {
            for (size_t i = 0; i < workers.size(); ++i) std::printf("\n");
            drawn = true;
        }
        const int columns = std::max(40, platform::TerminalColumns(stdout) - 1);
        std::printf("\x1b[%zuA", workers.size());
        for (const Worker& w : workers) {
            char line[512];
            if (w.phase == Phase::Done) {
                std::snprintf(line, sizeof line, "%-7s %-12s %s", w.device.model.c_str(),
                              w.device.serial.c_str(), EndText(w).c_str());
            } else {
                const double elapsed = std::chrono::duration<double>(now - w.stageStart).count();
                std::snprintf(line, sizeof line, "%-7s %-12s %-26s [%s] %3d%% %s",
                              w.device.model.c_str(), w.device.serial.c_str(), StageText(w).c_str(),
                              ProgressBar(w.percent, 20).c_str(), w.percent,
                              TimeLeft(elapsed, w.percent).c_str());
            }
            std::string text = line;
            if (text.size() > static_cast<size_t>(columns)) text.resize(columns);
            std::printf("\r\x1b[K%s\n", text.c_str());
        }
        std::fflush(stdout);
    }

    // Plain text between the drawn lines: they are drawn again below it.
    void EndDraw() {
        // Does nothing if the lines are already given up, so a run of plain lines stays together
        // until the next Draw. The flush puts the drawn lines out before text that goes to
        // standard error.
        if (!terminal || !drawn) return;
        std::fflush(stdout);
        drawn = false;
    }

    void Summary() {
        std::printf("\n%-20s %-18s %-18s %-12s %-9s %s\n", "device", "from", "to", "result",
                    "settings", "backup");
        for (const Worker& w : workers) {
            const std::string device = w.device.model + " " + w.device.serial;
            const char* settings = w.verified ? "verified" : w.status == kExitOk ? "-" : "no";
            std::printf("%-20s %-18s %-18s %-12s %-9s %s\n", device.c_str(), w.device.from.c_str(),
                        w.device.to.c_str(), w.result.c_str(), settings, w.backup.c_str());
        }
        bool first = true;
        for (const Worker& w : workers) {
            if (w.status == kExitOk || w.advice.empty() || w.result == kResultSkipped) continue;
            if (first) std::printf("\n");
            first = false;
            std::printf("%s: %s\n", w.device.serial.c_str(), w.advice.c_str());
            if (!w.recover.empty() && w.advice.find(w.recover) == std::string::npos)
                std::printf("%s: to finish the update: run %s\n", w.device.serial.c_str(),
                            w.recover.c_str());
        }
        std::fflush(stdout);
    }

    // A reference, so the caller's options must outlive the box.
    const CliOptions& options;
    const bool terminal;
    const size_t jobs;
    std::vector<Worker> workers;  // never resized after the constructor
    std::map<uint16_t, unsigned> unitsOf;
    Inbox inbox;
    // Workers whose process has started and that Finish has not yet closed; compared with the job
    // limit before each start.
    size_t running = 0;
    bool drawn = false;
    Clock::time_point lastDraw;
};

}  // namespace

int RunBox(const std::vector<BoxDevice>& devices, const CliOptions& options) {
    if (devices.empty()) return kExitNoDevice;
    Box box(devices, options);
    // The second request ends the workers, not the box; a third ends it too.
    platform::OnSecondStop([&box] { return box.secondStops.fetch_add(1) > 0; });
    const int status = box.Run();
    platform::OnSecondStop(nullptr);
    return status;
}
