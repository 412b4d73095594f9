// What the device's answers to the session request lead to, without a window:
// a device without a password opens at once; one with a password is asked for
// it once, and the session after the burn gets the same password without a
// question; a wrong one, or one the device no longer takes after the burn, is
// asked for again; a password query the user cancels ends the update quietly
// before the burn and as a failure (Code 60) after it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/engine/EngineTestSupport.h"
#include "engine/FailureCodes.h"

namespace {

using engine_test::Answer;
using engine_test::DataFolderTest;
using engine_test::kImage;
using engine_test::kOldFirmware;
using engine_test::Recorder;

// Answers the password queries in turn; a query beyond them is cancelled.
struct PasswordAnswers : Recorder {
    std::vector<std::string> answers;
    unsigned asked = 0;
    bool OnPasswordNeeded(wxString& password) override {
        if (asked >= answers.size()) {
            ++asked;
            return false;
        }
        password = wxString::FromUTF8(answers[asked++]);
        return true;
    }
};

class SessionAccessTest : public DataFolderTest {
protected:
    // A kvd01 that asks for password (none: empty).
    DevSim& PlugWithPassword(const char* serial, const std::string& password) {
        std::vector<std::string> args = {"--firmware-version", kOldFirmware, "--seed", seed};
        if (!password.empty()) args.insert(args.end(), {"--password", password});
        DevSim& dev = bus.Plug({.pid = 4, .serial = serial, .extraArgs = args});
        EXPECT_TRUE(dev.Running());
        return dev;
    }
};

TEST_F(SessionAccessTest, PasswordAnswersDecideHowTheUpdateGoes) {
    struct Case {
        const char* what;
        const char* password;  // the device's; "": none
        std::vector<std::string> answers;
        unsigned asked;        // password queries the update made
        UpdateOutcome::End end;
    };
    const Case cases[] = {
        {"no password: never asked", "", {}, 0, UpdateOutcome::End::Succeeded},
        // Asked before the read (a wrong one: asked for again), never after the burn.
        {"a wrong password, then the right one", "s3cret", {"wrong", "s3cret"}, 2,
         UpdateOutcome::End::Succeeded},
        {"cancelled before the read: nothing done", "s3cret", {}, 1, UpdateOutcome::End::Quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serial = "0000" + std::to_string(7700 + (&c - cases));
        DevSim& dev = PlugWithPassword(serial.c_str(), c.password);
        const nlohmann::json before = Answer(dev, "settings");
        PasswordAnswers user;
        user.answers = c.answers;
        const UpdateOutcome outcome = Update(Listed(wxString(serial).ToStdWstring()), user);
        EXPECT_EQ(outcome.end, c.end) << outcome.code << " " << user.advice;
        EXPECT_EQ(user.asked, c.asked);
        if (c.end == UpdateOutcome::End::Succeeded) {
            EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
        } else {
            ExpectOldFirmware(dev);
            EXPECT_EQ(LinesReceived(dev), 0);
            EXPECT_TRUE(Backups(serial).empty()) << "no backup of an update that never began";
        }
        engine_test::ExpectSameSettings(before, Answer(dev, "settings"));
        dev.Stop();
    }
}

// After the burn the settings are only in the backup: a password query the
// user cancels then is a failure that says where they are, never a quiet end.
TEST_F(SessionAccessTest, PasswordCancelledAfterTheBurnIsCode60) {
    DevSim& dev = PlugWithPassword("00007801", "");
    PasswordAnswers user;
    bool armed = false;
    user.progress = [&](UpdateStage stage, int value) {
        if (armed || stage != UpdateStage::Burn || value <= 0) return;
        armed = true;  // the new firmware will ask for a password
        EXPECT_EQ(dev.Control("password s3cret"), "ok");
    };
    const UpdateOutcome outcome = Update(Listed(L"00007801"), user);
    ASSERT_TRUE(armed);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Failed);
    EXPECT_EQ(outcome.code, kFailNoSessionAfterBurn);
    EXPECT_EQ(user.asked, 1u);
    const std::vector<wxString> backups = Backups("00007801");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(user.advice.Contains("Its settings are saved in " + backups[0])) << user.advice;
}

// The session after the burn is sent the password the device took before it;
// a device that no longer takes it (its new firmware has another) gets the
// question again, once.
TEST_F(SessionAccessTest, PasswordTheDeviceNoLongerTakesIsAskedForAgain) {
    DevSim& dev = PlugWithPassword("00007802", "s3cret");
    PasswordAnswers user;
    user.answers = {"s3cret", "n3w-one"};
    bool armed = false;
    user.progress = [&](UpdateStage stage, int value) {
        if (armed || stage != UpdateStage::Burn || value <= 0) return;
        armed = true;
        EXPECT_EQ(dev.Control("password n3w-one"), "ok");
    };
    const UpdateOutcome outcome = Update(Listed(L"00007802"), user);
    ASSERT_TRUE(armed);
    EXPECT_EQ(outcome.end, UpdateOutcome::End::Succeeded) << outcome.code << " " << user.advice;
    EXPECT_EQ(user.asked, 2u);
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kImage);
}

}  // namespace
