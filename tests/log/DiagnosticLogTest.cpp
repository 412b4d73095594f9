// The diagnostic log on its own: where its lines go, how they look, how the
// files rotate, and the lines of worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "log/DiagnosticLog.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Lines of a text file; none when it does not exist.
std::vector<std::string> Lines(const wxString& path) {
    std::vector<std::string> lines;
    wxFFile file;
    if (!wxFileExists(path) || !file.Open(path, "rb")) return lines;
    wxString text;
    file.ReadAll(&text, wxConvUTF8);
    std::string all = text.utf8_string();
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

bool HasLineEndingWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0)
            return true;
    return false;
}

// A joinable wxThread running a function.
class Worker : public wxThread {
public:
    explicit Worker(std::function<void()> body)
        : wxThread(wxTHREAD_JOINABLE), body(std::move(body)) {}
    void RunAndJoin() {
        ASSERT_EQ(wxTHREAD_NO_ERROR, Run());
        Wait();
    }

protected:
    ExitCode Entry() override {
        body();
        return nullptr;
    }

private:
    std::function<void()> body;
};

// Records what reaches the log target that was active before the diagnostic
// log started.
class RecordingLog : public wxLog {
public:
    std::vector<wxString>* seen;
    explicit RecordingLog(std::vector<wxString>* seen) : seen(seen) {}

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
        seen->push_back(msg);
    }
};

class DiagnosticLogTest : public testing::Test {
protected:
    void SetUp() override {
        folder = wxFileName::CreateTempFileName("kvdlog");
        wxRemoveFile(folder);
        ASSERT_TRUE(wxMkdir(folder));
        options.folder = folder;
        previous = new RecordingLog(&seenByPrevious);
        delete wxLog::SetActiveTarget(previous);
    }
    void TearDown() override {
        StopDiagnosticLog();
        delete wxLog::SetActiveTarget(nullptr);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
    wxString File() const { return wxFileName(folder, kDiagnosticLogName).GetFullPath(); }

    wxString folder;
    DiagnosticLogOptions options;
    std::vector<wxString> seenByPrevious;
    RecordingLog* previous = nullptr;
};

TEST_F(DiagnosticLogTest, LinesCarryTimeThreadAndLevel) {
    ASSERT_TRUE(StartDiagnosticLog(options));
    EXPECT_EQ(File(), DiagnosticLogFile());
    wxLogVerbose("link %u/%s: opened", 4u, "00001234");
    wxLogWarning("two\nlines");
    wxLogDebug("not for the file");
    const std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(3u, lines.size());
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(stamp + R"(\[main\] link 4/00001234: opened)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"(\[main\] warning: two)")))
        << lines[1];
    EXPECT_EQ("    lines", lines[2]);
}

// Info lines are for the file alone; what the previous target showed before
// (errors, warnings, messages) it still gets.
TEST_F(DiagnosticLogTest, ThePreviousTargetKeepsWarningsButNotInfo) {
    ASSERT_TRUE(StartDiagnosticLog(options));
    wxLogVerbose("only in the file");
    wxLogWarning("shown as before");
    EXPECT_EQ(std::vector<wxString>{"shown as before"}, seenByPrevious);
    StopDiagnosticLog();
    EXPECT_EQ(previous, wxLog::GetActiveTarget());
    wxLogVerbose("after the stop");
    EXPECT_FALSE(HasLineEndingWith(Lines(File()), "after the stop"));
    EXPECT_TRUE(DiagnosticLogFile().empty());
}

// An attached worker thread writes at once; the lines of a thread that is not
// attached wait in wxLog's buffer until the main thread flushes it, and keep
// the time and thread of their logging.
TEST_F(DiagnosticLogTest, LinesOfWorkerThreadsReachTheFile) {
    ASSERT_TRUE(StartDiagnosticLog(options));
    Worker attached([] {
        AttachDiagnosticLogToThisThread();
        wxLogVerbose("from an attached thread");
    });
    attached.RunAndJoin();
    EXPECT_TRUE(HasLineEndingWith(Lines(File()), "from an attached thread"));

    Worker plain([] { wxLogVerbose("from a plain thread"); });
    plain.RunAndJoin();
    EXPECT_FALSE(HasLineEndingWith(Lines(File()), "from a plain thread"));
    wxLog::FlushActive();
    const std::vector<std::string> lines = Lines(File());
    ASSERT_TRUE(HasLineEndingWith(lines, "from a plain thread"));
    for (const std::string& l : lines)
        EXPECT_EQ(std::string::npos, l.find("[main]")) << l;
}

TEST_F(DiagnosticLogTest, FilesRotateAtTheirSizeAndTheOldestGoes) {
    options.maxFileBytes = 300;
    options.keptFiles = 3;
    ASSERT_TRUE(StartDiagnosticLog(options));
    const int kLines = 60;  // about 60 bytes each: many more than three files hold
    for (int i = 0; i < kLines; ++i) wxLogVerbose("line %03d of the rotation test", i);

    const wxString names[] = {File() + ".2", File() + ".1", File()};  // oldest first
    EXPECT_FALSE(wxFileExists(File() + ".3"));
    std::vector<int> numbers;
    for (const wxString& name : names) {
        ASSERT_TRUE(wxFileExists(name)) << name;
        EXPECT_LE(wxFileName::GetSize(name), 300u) << name;
        for (const std::string& l : Lines(name)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(l, m, std::regex(R"(line (\d{3}) of)"))) << l;
            numbers.push_back(std::stoi(m[1]));
        }
    }
    // The kept files hold the newest lines, in order, none missing.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(kLines - 1, numbers.back());
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i - 1] + 1, numbers[i]);
}

// --verbose: every line also on the echo, and the echo works when the folder
// cannot be made.
TEST_F(DiagnosticLogTest, EchoGetsTheLinesEvenWithoutAFile) {
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(echo);
    const wxString blocker = folder + "/a-file";
    ASSERT_TRUE(wxFFile(blocker, "w").IsOpened());
    options.folder = blocker + "/log";  // under a file: cannot be made
    options.echo = echo;
    EXPECT_FALSE(StartDiagnosticLog(options));
    EXPECT_TRUE(DiagnosticLogFile().empty());
    wxLogVerbose("echoed");
    std::rewind(echo);
    char buffer[200] = {};
    ASSERT_TRUE(std::fgets(buffer, sizeof buffer, echo));
    EXPECT_TRUE(std::regex_search(buffer, std::regex(R"(\[main\] echoed\n$)"))) << buffer;
    std::fclose(echo);
    options.echo = nullptr;
    StopDiagnosticLog();
}

TEST_F(DiagnosticLogTest, StateChangesAreLoggedOnce) {
    ASSERT_TRUE(StartDiagnosticLog(options));
    int source = 0, other = 0;
    for (const char* text : {"cannot open", "cannot open", "opened", "opened", "cannot open"})
        LogStateChange(&source, text);
    LogStateChange(&other, "opened");
    ForgetLogState(&source);
    LogStateChange(&source, "cannot open");
    std::vector<std::string> texts;
    for (const std::string& l : Lines(File())) texts.push_back(l.substr(l.find("] ") + 2));
    EXPECT_EQ((std::vector<std::string>{"cannot open", "opened", "cannot open", "opened",
                                        "cannot open"}),
              texts);
}

TEST_F(DiagnosticLogTest, RestartKeepsOneTargetAndAppends) {
    ASSERT_TRUE(StartDiagnosticLog(options));
    wxLogVerbose("first start");
    ASSERT_TRUE(StartDiagnosticLog(options));
    wxLogVerbose("second start");
    const std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(2u, lines.size());  // each line once: one target
    StopDiagnosticLog();
    EXPECT_EQ(previous, wxLog::GetActiveTarget());
}

#ifndef _WIN32
// A full disk (the file is /dev/full): the first failed flush gives the file
// up with one line on the failure note, for the main thread and an attached
// worker alike; the echo goes on and the program does not log into itself.
TEST_F(DiagnosticLogTest, AFileThatCannotBeWrittenIsGivenUpOnce) {
    ASSERT_EQ(0, symlink("/dev/full", File().utf8_str()));
    std::FILE* note = std::tmpfile();
    std::FILE* echo = std::tmpfile();
    ASSERT_TRUE(note && echo);
    options.failureNote = note;
    options.echo = echo;
    ASSERT_TRUE(StartDiagnosticLog(options));
    wxLogVerbose("first line");
    wxLogError("an error");
    Worker attached([] {
        AttachDiagnosticLogToThisThread();
        for (int i = 0; i < 100; ++i) wxLogVerbose("from a worker %d", i);
    });
    attached.RunAndJoin();
    EXPECT_TRUE(DiagnosticLogFile().empty());
    const auto text = [](std::FILE* f) {
        std::string all(size_t(std::ftell(f)), '\0');
        std::rewind(f);
        all.resize(std::fread(&all[0], 1, all.size(), f));
        return all;
    };
    const std::string noted = text(note);
    EXPECT_EQ(1, std::count(noted.begin(), noted.end(), '\n')) << noted;
    EXPECT_NE(std::string::npos, noted.find("cannot be written")) << noted;
    const std::string echoed = text(echo);
    EXPECT_NE(std::string::npos, echoed.find("from a worker 99"));
    EXPECT_EQ(std::vector<wxString>{"an error"}, seenByPrevious) << "nothing about the log itself";
    std::fclose(note);
    std::fclose(echo);
}

// The log's folder and file are the user's alone; an older folder is tightened.
TEST_F(DiagnosticLogTest, FolderAndFileArePrivate) {
    ASSERT_EQ(0, chmod(folder.utf8_str(), 0755));
    ASSERT_TRUE(StartDiagnosticLog(options));
    wxLogVerbose("a line");
    struct stat st;
    ASSERT_EQ(0, stat(folder.utf8_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(File().utf8_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    return RUN_ALL_TESTS();
}
