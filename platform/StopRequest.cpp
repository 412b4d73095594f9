#include "platform/StopRequest.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/StopRequestSystem.h"

namespace platform {

namespace {

std::atomic<bool> g_stopRecorded{false};
std::atomic<bool> g_stopChannelEnded{false};
std::atomic<bool> g_stopChannelWatched{false};

// Longer lines are no request (and are not kept growing).
constexpr size_t kMaxChannelLine = 16;

std::mutex g_secondStopMutex;  // guards g_secondStop
std::function<bool()> g_secondStop;

}  // namespace

bool stopsource::Record() { return g_stopRecorded.exchange(true); }

void OnSecondStop(std::function<bool()> last) {
    std::lock_guard<std::mutex> hold(g_secondStopMutex);
    g_secondStop = std::move(last);
}

bool stopsource::SecondStop() {
    std::function<bool()> last;
    {
        std::lock_guard<std::mutex> hold(g_secondStopMutex);
        last = g_secondStop;
    }
    return !last || last();
}

bool stopsource::ChannelWatched() { return g_stopChannelWatched; }

void WatchStopChannel() {
    g_stopChannelWatched = true;
    // Detached: it blocks in the read until the parent's end of the pipe closes,
    // which may be after this program's own end.
    std::thread([] {
        std::string line;
        char buffer[256];
        size_t got = 0;
        while (stopsource::ReadInput(buffer, sizeof buffer, got)) {
            for (size_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    if (line.size() <= kMaxChannelLine) line += buffer[i];
                    continue;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // Once is enough: a repeated line never ends the program.
                if (line == "stop") stopsource::Record();
                line.clear();
            }
        }
        // No request: the program goes on to its normal end.
        g_stopChannelEnded = true;
    }).detach();
}

bool StopRequested() { return g_stopRecorded; }

bool StopChannelEnded() { return g_stopChannelEnded; }

}  // namespace platform
