// The update dialog's engine thread without the dialog: the view's thread is
// the test's, which runs what the engine thread posts when it pumps.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "sim/support/SimBus.h"
#include "tests/update/DialogTestSupport.h"
#include "tests/update/ShortTimings.h"
#include "ui/EngineThread.h"

// Named: the test sources are compiled in batches (unity build).
namespace engine_thread_test {

using Clock = std::chrono::steady_clock;

// The view: what the engine thread posts waits here until the test pumps it.
class PumpedView : public UpdateObserver, public IdentityTexts {
public:
    void Post(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(call));
    }
    // Runs what was posted until done() or the time is up.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) return false;
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!queue.empty()) {
                    call = std::move(queue.front());
                    queue.pop_front();
                }
            }
            if (call)
                call();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    bool OnPasswordNeeded(wxString&) override {
        ++passwordAsked;
        if (onPassword) onPassword();
        return false;
    }
    void SetIdentityText(IdentityField field, const wxString& text) override {
        if (field == IdentityField::DeviceFw && !text.empty()) firmwareShown = true;
    }

    std::function<void()> onPassword;
    int passwordAsked = 0;
    bool firmwareShown = false;

private:
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

// The dialog closes while the engine thread waits for the password prompt's
// answer: stopping the thread ends that wait (a cancelled password) instead
// of waiting for an answer that never comes.
TEST(EngineThreadTest, StopWhileThePasswordIsAwaitedDoesNotHang) {
    SimBus bus;
    DevSim& dev = bus.Plug({.pid = 4,
                            .serial = "00004711",
                            .extraArgs = {"--firmware-version", "QF1A.01.040.0000",
                                          "--password", "s3cret"}});
    ASSERT_TRUE(dev.Running());

    PumpedView view;
    bool begun = false;
    EngineThread thread(
        view, view, [&view](std::function<void()> call) { view.Post(std::move(call)); },
        [&begun] { begun = true; }, [] {});
    UpdateEngine engine(MakeDevice(4, L"00004711", L"QF1A.01.040.0000",
                                   ImageIndex("QF1A.01.047.0000")),
                        thread.Observer(), ShortUpdateTiming(), &thread.Texts());
    thread.Start(engine);
    ASSERT_TRUE(view.PumpUntil([&] { return view.firmwareShown; }, std::chrono::seconds(10)))
        << "the device poll never showed the firmware";
    thread.Send(EngineThread::Command::Begin);

    Clock::duration stopTook{};
    view.onPassword = [&] {
        // On the view's thread, with the prompt not answered yet.
        const Clock::time_point before = Clock::now();
        thread.Stop();
        stopTook = Clock::now() - before;
    };
    ASSERT_TRUE(view.PumpUntil([&] { return view.passwordAsked > 0; }, std::chrono::seconds(10)))
        << "the password was never asked for";
    EXPECT_TRUE(begun);
    EXPECT_FALSE(thread.Running());
    EXPECT_LT(stopTook, std::chrono::seconds(2));
    // The engine is the test's again: nothing was read from the device.
    EXPECT_NE(engine.State(), UpdateState::ReadSettings);
    EXPECT_FALSE(engine.Succeeded());
}

}  // namespace engine_thread_test
