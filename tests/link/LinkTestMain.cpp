// Entry point of the link tests: wx needs its base library initialised (an
// application object, without any window) for threads and queued events.
#include <gtest/gtest.h>
#include <wx/init.h>

#if defined(__SANITIZE_THREAD__)
#define KVD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVD_TSAN 1
#endif
#endif

#ifdef KVD_TSAN
// wx's libraries are not instrumented. A detached wxThread releases wx's
// per-thread data after its object is gone, and nothing joins it, so
// ThreadSanitizer reports the destruction of wx's own static lock at process
// exit. This option drops reports that arise inside calls made by
// uninstrumented libraries; every access of the program's own code is still
// checked, and the libraries' locks still order the threads.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) return 2;
    return RUN_ALL_TESTS();
}
