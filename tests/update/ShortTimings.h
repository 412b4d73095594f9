// Short time-outs for the tests: a data folder of this test process, and the
// update's waits shortened (ShortenWaits) so that the link, the burn and the
// update wait fractions of a second where the devices are given seconds or minutes.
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
    ShortenWaits(t);
    t.dataFolder = TestDataFolder::Path();
    return t;
}
