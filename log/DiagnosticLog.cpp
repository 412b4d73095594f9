#include "log/DiagnosticLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <wx/datetime.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "platform/Files.h"

const char kDiagnosticLogName[] = "kvd03-configure.log";

namespace {

// Turns one record into its line: local time to the millisecond, the thread
// ("main" or its id), the level when it is a warning or worse, the text.
// Continuation lines of a text with line breaks are indented.
wxString FormatLine(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
    const wxLongLong_t ms = info.timestampMS;
    wxString line = wxDateTime(wxLongLong(ms)).Format("%Y-%m-%d %H:%M:%S") +
                    wxString::Format(".%03d ", static_cast<int>(ms % 1000));
    if (info.threadId == wxThread::GetMainId())
        line += "[main] ";
    else
        line += wxString::Format("[%llx] ", static_cast<unsigned long long>(info.threadId));
    if (level <= wxLOG_Error)
        line += "error: ";
    else if (level == wxLOG_Warning)
        line += "warning: ";
    wxString text = msg;
    text.Replace("\n", "\n    ");
    return line + text + "\n";
}

// The file and the echo. One object for the whole process, never deleted:
// attached threads keep a pointer to it as their log target for as long as
// they live. Write may be called from any thread.
class Sink : public wxLog {
public:
    bool Open(const DiagnosticLogOptions& newOptions) {
        wxMutexLocker lock(mutex);
        wxLogNull quiet;  // a failure here must not come back to this sink
        file.Close();
        options = newOptions;
        options.keptFiles = std::max(1u, options.keptFiles);
        running = true;
        size = 0;
        path.clear();
        const wxString folder = options.folder;
        if (folder.empty()) return false;
        if (!wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return false;
        platform::MakePrivate(folder.utf8_string());
        const wxString name = wxFileName(folder, kDiagnosticLogName).GetFullPath();
        if (!OpenFile(name)) return false;
        path = name;
        const wxFileOffset length = file.Length();
        size = length > 0 ? static_cast<uint64_t>(length) : 0;
        return true;
    }

    void Close() {
        wxMutexLocker lock(mutex);
        running = false;
        file.Close();
        path.clear();
    }

    wxString Path() {
        wxMutexLocker lock(mutex);
        return path;
    }

    bool Running() {
        wxMutexLocker lock(mutex);
        return running;
    }

    void Write(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) {
        // Debug and trace output is the toolkit's own chatter.
        if (level > wxLOG_Info) return;
        const wxString line = FormatLine(level, msg, info);
        const wxScopedCharBuffer bytes = line.utf8_str();
        // A failure below that wx reports on this thread would come back here.
        if (writing) return;
        wxMutexLocker lock(mutex);
        if (!running) return;
        writing = true;
        if (file.IsOpened()) {
            wxLogNull quiet;
            if (size > 0 && size + bytes.length() > options.maxFileBytes) Rotate();
            // Flushed: a crash keeps everything up to here.
            if (file.IsOpened() &&
                (file.Write(bytes.data(), bytes.length()) != bytes.length() || !file.Flush()))
                GiveUpFile();
            else
                size += bytes.length();
        }
        writing = false;
        if (options.echo) {
            std::fwrite(bytes.data(), 1, bytes.length(), options.echo);
            std::fflush(options.echo);
        }
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
        Write(level, msg, info);
    }

private:
    bool OpenFile(const wxString& name) {
        if (!file.Open(name, "a")) return false;
        platform::MakePrivate(name.utf8_string());
        return true;
    }

    // The file's part ends; the echo goes on.
    void GiveUpFile() {
        const int error = errno;
        file.Close();
        if (options.failureNote == nullptr) {
            path.clear();
            return;
        }
        std::fprintf(options.failureNote,
                     "the diagnostic log %s cannot be written (%s): no more lines go to it\n",
                     static_cast<const char*>(path.utf8_str()), std::strerror(error));
        std::fflush(options.failureNote);
        path.clear();
    }

    // name.log -> name.log.1 -> ... -> name.log.<kept - 1>, the oldest dropped.
    void Rotate() {
        wxLogNull quiet;
        file.Close();
        const unsigned kept = options.keptFiles;
        const auto numbered = [this](unsigned n) { return path + wxString::Format(".%u", n); };
        if (kept == 1) {
            wxRemoveFile(path);
        } else {
            if (wxFileExists(numbered(kept - 1))) wxRemoveFile(numbered(kept - 1));
            for (unsigned n = kept - 1; n >= 2; --n)
                if (wxFileExists(numbered(n - 1))) wxRenameFile(numbered(n - 1), numbered(n));
            wxRenameFile(path, numbered(1));
        }
        OpenFile(path);
        size = 0;
    }

    static thread_local bool writing;  // this thread is in Write
    wxMutex mutex;
    bool running = false;
    DiagnosticLogOptions options;
    wxString path;
    wxFFile file;
    uint64_t size = 0;
};

thread_local bool Sink::writing = false;

Sink& TheSink() {
    static Sink* const sink = new Sink;  // never deleted, see Sink
    return *sink;
}

// The main thread's log target while the log runs: every line to the sink;
// errors, warnings and messages to the previous target too (the GUI shows
// those), the info lines to the sink alone.
class DiagnosticTarget : public wxLog {
public:
    explicit DiagnosticTarget(wxLog* previous) : previous(previous) {}
    ~DiagnosticTarget() override { delete previous; }

    // Hands the previous target back to the caller.
    wxLog* Release() {
        wxLog* const p = previous;
        previous = nullptr;
        return p;
    }

    void Flush() override {
        wxLog::Flush();
        if (previous) previous->Flush();
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override {
        TheSink().Write(level, msg, info);
        if (previous && level <= wxLOG_Message) previous->LogRecord(level, msg, info);
    }

private:
    wxLog* previous;
};

DiagnosticTarget* g_target = nullptr;  // main thread only
bool g_wasVerbose = false;

wxMutex g_statesMutex;
std::map<const void*, wxString> g_states;

}  // namespace

bool StartDiagnosticLog(const DiagnosticLogOptions& options) {
    const bool opened = TheSink().Open(options);
    if (g_target == nullptr) {
        // GetActiveTarget creates the usual target first when there is none yet.
        wxLog* const previous = wxLog::GetActiveTarget();
        g_target = new DiagnosticTarget(previous);
        wxLog::SetActiveTarget(g_target);
        g_wasVerbose = wxLog::GetVerbose();
        // The program's lines (wxLogVerbose) are logged from now on; they go
        // to the sink alone.
        wxLog::SetVerbose(true);
    }
    return opened;
}

void StopDiagnosticLog() {
    if (g_target != nullptr) {
        wxLog::FlushActive();  // lines of other threads still in wxLog's buffer
        wxLog::SetVerbose(g_wasVerbose);
        if (wxLog::GetActiveTarget() == g_target) {
            wxLog::SetActiveTarget(g_target->Release());
            delete g_target;
        }
        g_target = nullptr;
    }
    TheSink().Close();
}

wxString DiagnosticLogFile() { return TheSink().Path(); }

void AttachDiagnosticLogToThisThread() {
    if (wxThread::IsMain() || !TheSink().Running()) return;
    wxLog::SetThreadActiveTarget(&TheSink());
}

void LogStateChange(const void* source, const wxString& text) {
    {
        wxMutexLocker lock(g_statesMutex);
        wxString& last = g_states[source];
        if (last == text) return;
        last = text;
    }
    wxLogVerbose("%s", text);
}

void ForgetLogState(const void* source) {
    wxMutexLocker lock(g_statesMutex);
    g_states.erase(source);
}
