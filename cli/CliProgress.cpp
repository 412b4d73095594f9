/*
 * Prints the course of one device's update on standard output and gets the device's password when
 * the engine asks for it. OnStageStarted sets the stage, its start time and the last tenth
 * printed, and Show works from these, so a stage must be started before its progress counts. On a
 * terminal Show redraws one line and leaves it open; the other callbacks that print call EndLine
 * first, so their text starts on a line of its own.
 */
#include "cli/CliProgress.h"

#include <algorithm>
#include <cstdio>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "platform/Console.h"
#include "platform/InputFile.h"

const char* StageName(UpdateStage stage) { return StageLabel(stage); }

// Takes the first line only, or the whole text when it has no newline. An empty first line still
// returns true, with an empty password; on failure the password is left as it was and why is set.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& why) {
    std::string text;
    if (!platform::ReadPrivateFile(path, kMaxPasswordFileBytes, text, why)) return false;
    password = text.substr(0, text.find('\n'));
    std::fill(text.begin(), text.end(), '\0');
    // A file with CRLF line ends would otherwise leave the carriage return in the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Needs percent from 0 to 100, since a negative count of dots would turn into a huge size. 45
// percent at width 30 gives 13 marks and 17 dots.
std::string ProgressBar(int percent, int width) {
    const int filled = width * percent / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    return bar;
}

// Assumes the rest goes at the pace so far: 30 seconds at 25 percent gives 30 * 75 / 25 = 90,
// "1:30 left". Zero percent has no pace to divide by.
std::string TimeLeft(double elapsedSeconds, int percent) {
    if (percent <= 0 || percent >= 100) return "";
    const int secs = static_cast<int>(elapsedSeconds * (100 - percent) / percent + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d left", secs / 60, secs % 60);
    return text;
}

Progress::Progress(const std::string& device, const std::string& passwordFile,
                   const std::string& successText)
    : device(device),
      passwordFile(passwordFile),
      successText(successText),
      terminal(platform::IsTerminal(stdout)) {}

void Progress::OnStageStarted(UpdateStage s) {
    stage = s;
    stageStart = Clock::now();
    // No tenth equals -1, so the 0% line of a new stage is printed too.
    lastTenth = -1;
    Show(0, 100);
}

void Progress::OnStageDone(UpdateStage s) {
    stage = s;
    EndLine();
    std::printf("%s: %s: done\n", device.c_str(), StageName(s));
    std::fflush(stdout);
}

void Progress::OnProgress(UpdateStage s, int value, int range) {
    if (s == stage) Show(value, range);
}

bool Progress::OnPasswordNeeded(wxString& password) {
    EndLine();
    // The engine sends the password the device took once again to its
    // later sessions (after the reboot) before it asks: asked again, the
    // device refused the one it was given.
    const bool refused = asked > 0;
    ++asked;
    std::string known;
    if (!passwordFile.empty()) {
        if (refused) {
            // The file would only give the same password again, so this ends the asking; on a
            // terminal the user may try again.
            JsonReason("password");
            Complain("the device refused the password from " + passwordFile);
            return false;
        }
        std::string why;
        if (!ReadPasswordFile(passwordFile, known, why)) {
            JsonReason("password");
            Complain("cannot read the password file " + passwordFile + ": it " + why);
            return false;
        }
    } else {
        if (refused) std::fprintf(stderr, "The device refused the password.\n");
        const std::string prompt = "Password of " + device + ": ";
        if (!platform::ReadSecretLine(prompt.c_str(), known)) {
            JsonReason("password");
            if (!platform::IsTerminal(stdin))
                Complain("the device wants a password: use --password-file");
            return false;
        }
    }
    password = wxString::FromUTF8(known.c_str());
    std::fill(known.begin(), known.end(), '\0');
    return true;
}

void Progress::OnNotice(const wxString& text) {
    EndLine();
    std::printf("%s: %s\n", device.c_str(), text.utf8_string().c_str());
}

void Progress::OnSucceeded() {
    EndLine();
    std::printf("%s: %s\n", device.c_str(), successText.c_str());
}

wxString Progress::HowToFinish(const UnfinishedUpdate& u) {
    if (u.journaled) return "run " + wxString::FromUTF8(RecoverCommand(u.serial.utf8_string()));
    return "run kvd03-cli update " + u.serial + " --image " + u.image;
}

void Progress::OnFailed(int code, const wxString& advice) {
    EndLine();
    std::printf("%s: Code (%d) %s\n", device.c_str(), code, advice.utf8_string().c_str());
}

void Progress::Show(int value, int range) {
    if (range <= 0) range = 1;
    // Multiplied as long long, so that a large value does not overflow an int.
    const int percent = static_cast<int>(100LL * std::clamp(value, 0, range) / range);
    if (!terminal) {
        if (stage == UpdateStage::Reboot) {
            std::printf("%s: %s\n", device.c_str(), StageName(stage));
            std::fflush(stdout);
            return;
        }
        // 34% and 39% both give 3, so only the first of them prints a line.
        const int tenth = percent / 10;
        if (tenth == lastTenth) return;
        lastTenth = tenth;
        std::printf("%s: %s %d%%\n", device.c_str(), StageName(stage), percent);
        std::fflush(stdout);
        return;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - stageStart).count();
    std::string left = TimeLeft(elapsed, percent);
    if (!left.empty()) left = " " + left;
    // The fixed widths blank out what a longer earlier text left behind the carriage return.
    std::printf("\r%s: %-24s [%s] %3d%%%-14s", device.c_str(), StageName(stage),
                ProgressBar(percent, 30).c_str(), percent, left.c_str());
    std::fflush(stdout);
    lineOpen = true;
}

void Progress::EndLine() {
    if (lineOpen) std::printf("\n");
    lineOpen = false;
}
