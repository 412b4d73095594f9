// The diagnostic log: a time-stamped record of what the program did with the
// devices (links opened and lost, messages sent again, boot-loader answers,
// failures with the HID library's reason), for support. Everything reaches it
// through wxLog: the program's own lines with wxLogVerbose, which logs only
// while the diagnostic log runs (it switches wxLog's verbose mode on), so that
// they never turn up in the GUI's message boxes; wx's errors and warnings come
// along. It writes a rotating file in the user's data folder (the folder 0700,
// the files 0600 on POSIX systems) and, when asked (--verbose), the standard
// error output too. A file it cannot write is given up, never fatal.
// wxBase only: the GUI program and a command-line front end use it alike.
//
// Start-up: call StartDiagnosticLog once on the main thread, after wx is
// initialised, with the program's data folder (DefaultDataFolder() unless the
// user named another):
//
//     DiagnosticLogOptions options;
//     options.folder = DefaultDataFolder();
//     options.echo = verbose ? stderr : nullptr;
//     StartDiagnosticLog(options);
//
// Worker threads call AttachDiagnosticLogToThisThread first thing: their lines
// then reach the file at once, in their own thread, instead of waiting in
// wxLog's buffer until the main thread passes them on (which it does when
// idle, or on wxLog::FlushActive). Lines of threads that are not attached still
// arrive that way.
//
// Never log a password or the values of a device's settings.
#pragma once

#include <cstdint>
#include <cstdio>

#include <wx/log.h>  // wxLogVerbose and the other wxLog functions
#include <wx/string.h>

struct DiagnosticLogOptions {
    // Where the files go; empty: no file, only the echo.
    wxString folder;
    // Also print each line here (stderr for --verbose); null: the file only.
    std::FILE* echo = nullptr;
    // A file that would grow past this size is renamed <name>.1 (the older
    // ones move up by one) and a new one is begun.
    uint64_t maxFileBytes = 1024 * 1024;
    // Files kept: the current one and keptFiles - 1 older ones.
    unsigned keptFiles = 5;
    // A write or flush of the file that fails (a full disk) ends the file's
    // part until the log is started again: this gets one line that says so
    // (null: nothing), the echo goes on, and the failure is never logged.
    std::FILE* failureNote = stderr;
};

// The file name in the folder.
extern const char kDiagnosticLogName[];  // "kvd03-configure.log"

// Starts (or restarts with new options) writing the log. Returns false when
// the folder or the file cannot be made; the echo works all the same. The
// previous log target keeps receiving every line too (wxLogChain): the GUI's
// message boxes for errors stay as they were.
bool StartDiagnosticLog(const DiagnosticLogOptions& options = {});
// Stops writing and puts the previous log target and verbose mode back.
// Attached threads may keep logging: their lines are dropped.
void StopDiagnosticLog();
// The file being written; empty when the log is not started or has no file.
wxString DiagnosticLogFile();

// See the contract above. Does nothing while the log is not started, and on
// the main thread.
void AttachDiagnosticLogToThisThread();

// For states that are looked at again and again (a device that cannot be
// opened, every few milliseconds): logs text unless it is what was last logged
// for the same source. ForgetLogState drops the source's last text (call it
// when the source object goes away, so that a new object at the same address
// starts afresh). Thread-safe.
void LogStateChange(const void* source, const wxString& text);
void ForgetLogState(const void* source);
