// What kvd03-cli shows of an update on one device, and how it asks for the
// device's password. Called on the thread that runs the engine (the main one).
#pragma once

#include <chrono>
#include <string>

#include "engine/UpdateEngine.h"

// A progress bar of width characters, percent of them filled ("####......").
std::string ProgressBar(int percent, int width);
// The time a stage that took elapsedSeconds to reach percent has left
// ("1:05 left"); "" at 0 and 100 percent.
std::string TimeLeft(double elapsedSeconds, int percent);

// Progress on a terminal: one line redrawn in place, a bar with percent and
// time left. Elsewhere: plain lines, at each stage and every tenth.
class Progress : public UpdateObserver {
public:
    // successText: what a success is called ("Update Ok!").
    Progress(const std::string& device, const std::string& passwordFile,
             const std::string& successText);

    void OnStageStarted(UpdateStage s) override;
    void OnStageDone(UpdateStage s) override;
    void OnProgress(UpdateStage s, int value, int range) override;
    bool OnPasswordNeeded(wxString& password) override;
    void OnNotice(const wxString& text) override;
    void OnSucceeded() override;
    // The command line has no list: it names the command that finishes.
    wxString HowToFinish(const UnfinishedUpdate& u) override;
    void OnFailed(int code, const wxString& advice) override;

private:
    using Clock = std::chrono::steady_clock;

    void Show(int value, int range);
    void EndLine();

    std::string device;
    std::string passwordFile;
    std::string successText;
    bool terminal;
    bool lineOpen = false;
    int asked = 0;  // password queries so far
    UpdateStage stage = UpdateStage::Read;
    Clock::time_point stageStart = Clock::now();
    int lastTenth = -1;
};
