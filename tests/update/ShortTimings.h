// Short time-outs for the tests: the link, the burn and the update wait
// fractions of a second where the devices are given seconds or minutes.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "engine/UpdateEngine.h"

// A data folder (backups, history) of this test process, under the system's
// temporary folder, removed when the process ends.
class TestDataFolder {
public:
    static const wxString& Path() {
        static TestDataFolder folder;
        return folder.path;
    }
    ~TestDataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

private:
    TestDataFolder() {
        std::random_device random;
        root = std::filesystem::temp_directory_path() /
               ("kvd-test-data-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(root);
        path = wxString(root.string());
    }
    std::filesystem::path root;
    wxString path;
};

inline UpdateTiming ShortUpdateTiming() {
    UpdateTiming t;
    // Every driver link: the device's acknowledgement is awaited 300 ms.
    CommunicationThread::Timing l;
    l.settleMs = 20;
    l.reopenMs = 20;
    l.ackWaitMs = 300;
    t.driver.linkTiming = l;
    BurnerThread::Timing b;
    b.stepMs = 20;
    b.bootPolls = 250;       // 5 s for the boot loader's USB device
    b.markerProbes = 15;
    b.probePauseMs = 20;
    b.lineWaitMs = 400;
    b.takeoverPauseMs = 50;
    t.driver.burnerTiming = b;
    t.rebootTicks = 1000;    // at least 10 s for the device to come back
    // ... and as long for the answers that are asked again with growing pauses.
    t.accessTicks = 1000;
    t.verifyAnswerTicks = 1000;
    t.firmwareCheckLongTicks = 1000;
    t.rebootPauseMs = 50;
    t.endSessionPauseMs = 20;
    t.disconnectPauseMs = 50;
    t.dataFolder = TestDataFolder::Path();
    return t;
}
