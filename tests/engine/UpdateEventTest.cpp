// An update's events written as JSON and read back: every field of each kind
// comes back as it was written, texts not known are null on the line, and a
// line that is no event, or a field of the wrong type, reads as not known.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/UpdateEvent.h"

namespace {

// Sets just the kind and a fixed device; other fields keep their defaults, and the test of unknown
// fields relies on that.
UpdateEvent Of(UpdateEventKind kind) {
    UpdateEvent e;
    e.kind = kind;
    e.device = "00006602";
    return e;
}

// Passes through dumped text instead of handing the JSON object over, so the parser gets a line
// like any reader would. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value; after a failed parse the caller's own comparisons still run.
UpdateEvent RoundTrip(const UpdateEvent& e) {
    UpdateEvent read;
    EXPECT_TRUE(ParseUpdateEvent(UpdateEventJson(e).dump(), read));
    EXPECT_EQ(read.kind, e.kind);
    return read;
}

TEST(UpdateEventTest, EveryKindReadsBackWhatWasWritten) {
    UpdateEvent device = Of(UpdateEventKind::Device);
    device.model = "kvd01";
    device.from = "QF1A.01.040.0000-";
    device.to = "QF1A.01.041.0000";
    device.pid = 4242;
    const UpdateEvent d = RoundTrip(device);
    EXPECT_EQ(d.device, "00006602");
    EXPECT_EQ(d.model, "kvd01");
    EXPECT_EQ(d.from, "QF1A.01.040.0000-");  // as the device sent it
    EXPECT_EQ(d.to, "QF1A.01.041.0000");
    EXPECT_EQ(d.pid, 4242u);
    // The line's "from" lacks the trailing dash, yet the event read back above still has it, so
    // the device's own text has to travel beside "from" and not in it.
    EXPECT_EQ(UpdateEventJson(device)["from"], "QF1A.01.040.0000");

    for (UpdateStage stage : {UpdateStage::Read, UpdateStage::Burn, UpdateStage::Reboot,
                              UpdateStage::Write, UpdateStage::Verify}) {
        for (UpdateEventKind kind :
             {UpdateEventKind::Stage, UpdateEventKind::StageDone, UpdateEventKind::Progress}) {
            UpdateEvent e = Of(kind);
            e.stage = stage;
            // Only Progress gets a non-zero percent; Stage and StageDone must read back 0.
            e.percent = kind == UpdateEventKind::Progress ? 37 : 0;
            const UpdateEvent read = RoundTrip(e);
            // The test never sets stageKnown itself, so true here means the parser recognised the
            // stage's word.
            EXPECT_TRUE(read.stageKnown) << StageKey(stage);
            EXPECT_EQ(read.stage, stage);
            EXPECT_EQ(read.percent, e.percent);
        }
    }

    UpdateEvent waiting = Of(UpdateEventKind::Waiting);
    waiting.holder = "kvd03-cli (pid 17)";
    EXPECT_EQ(RoundTrip(waiting).holder, waiting.holder);
    UpdateEvent notice = Of(UpdateEventKind::Notice);
    notice.text = "a value was left unwritten";
    EXPECT_EQ(RoundTrip(notice).text, notice.text);
    UpdateEvent skipped = Of(UpdateEventKind::Skipped);
    skipped.reason = "upToDate";
    skipped.advice = "it is up to date";
    EXPECT_EQ(RoundTrip(skipped).reason, "upToDate");
    EXPECT_EQ(RoundTrip(skipped).advice, "it is up to date");

    UpdateEvent result = Of(UpdateEventKind::Result);
    result.result = kResultFailed;
    result.exit = 1;
    result.code = 73;
    result.advice = "Nothing was changed on it.";
    result.reason = "noSession";
    result.backup = "/tmp/b.json";
    result.recover = "kvd03-cli recover 00006602";
    result.settingsVerified = true;
    result.model = "kvd01";
    result.from = "A-";
    result.to = "B";
    const UpdateEvent r = RoundTrip(result);
    EXPECT_EQ(r.result, kResultFailed);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.code, 73);
    EXPECT_EQ(r.advice, result.advice);
    EXPECT_EQ(r.reason, result.reason);
    EXPECT_EQ(r.backup, result.backup);
    EXPECT_EQ(r.recover, result.recover);
    EXPECT_TRUE(r.settingsVerified);
    // One comparison covers three fields: "kvd01", "A-" and "B" join to "kvd01A-B", with the dash
    // kept.
    EXPECT_EQ(r.model + r.from + r.to, "kvd01A-B");

    // Not built with Of, since a summary belongs to no single device; its line must leave the
    // "device" key out altogether.
    UpdateEvent summary;
    summary.kind = UpdateEventKind::Summary;
    summary.devices = 3;
    summary.ok = 2;
    summary.exit = 1;
    const UpdateEvent s = RoundTrip(summary);
    EXPECT_EQ(s.devices, 3u);
    EXPECT_EQ(s.ok, 2u);
    EXPECT_EQ(s.exit, 1);
    EXPECT_FALSE(UpdateEventJson(summary).contains("device"));

    UpdateEvent plan = Of(UpdateEventKind::Plan);
    plan.update = true;
    plan.exit = 0;
    plan.from = "A-";
    const UpdateEvent p = RoundTrip(plan);
    EXPECT_TRUE(p.update);
    EXPECT_EQ(p.exit, 0);
    EXPECT_EQ(p.from, "A-");
}

TEST(UpdateEventTest, ResultWithNothingKnownHasEveryFieldNull) {
    UpdateEvent result = Of(UpdateEventKind::Result);
    result.result = kResultKilled;
    result.exit = 1;
    const nlohmann::json j = UpdateEventJson(result);
    // Unknown fields must be present and null: at() throws on a missing key, which fails the test
    // too. An unset code is also null, not 0.
    for (const char* key :
         {"code", "advice", "reason", "backup", "recover", "model", "from", "fromRaw", "to"})
        EXPECT_TRUE(j.at(key).is_null()) << key;
    EXPECT_EQ(j.at("settingsVerified"), false);
}

TEST(UpdateEventTest, WhatIsNoEventOrOfTheWrongTypeReadsAsNotKnown) {
    UpdateEvent e;
    // In turn: empty, not JSON, not an object, an unknown kind, no kind, and a kind that is not a
    // string.
    for (const char* line : {"", "not json", "[1,2]", "{\"event\":\"dance\",\"device\":\"1\"}",
                             "{\"device\":\"1\"}", "{\"event\":5}"})
        EXPECT_FALSE(ParseUpdateEvent(std::string(line), e)) << line;

    // Only a bad "event" rejects a line. Fields of the wrong type are not converted: the string
    // "73" gives code 0, and the number 1 does not count as true.
    ASSERT_TRUE(ParseUpdateEvent(std::string("{\"event\":\"result\",\"device\":7,\"exit\":\"0\","
                                             "\"code\":\"73\",\"settingsVerified\":1}"),
                                 e));
    EXPECT_EQ(e.device, "");
    EXPECT_EQ(e.exit, kNoExit);
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(e.settingsVerified);

    // Unlike an unknown event word, an unknown stage word leaves the line valid, so readers must
    // check stageKnown before using stage.
    ASSERT_TRUE(ParseUpdateEvent(std::string("{\"event\":\"stage\",\"stage\":\"dance\"}"), e));
    EXPECT_FALSE(e.stageKnown);
}

TEST(UpdateEventTest, EveryStageHasItsWordAndItsLabel) {
    for (UpdateStage stage : {UpdateStage::Read, UpdateStage::Burn, UpdateStage::Reboot,
                              UpdateStage::Write, UpdateStage::Verify}) {
        // For Read the starting value already equals the expected one, so there the returned true
        // is what shows the key was recognised.
        UpdateStage back = UpdateStage::Read;
        EXPECT_TRUE(StageFromKey(StageKey(stage), back));
        EXPECT_EQ(back, stage);
        EXPECT_STRNE(StageLabel(stage), "");
    }
}

}  // namespace
