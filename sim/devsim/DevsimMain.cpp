// devsim: one emulated device of the family on the simulated HID bus.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "sim/devsim/ControlServer.h"
#include "sim/devsim/Device.h"
#include "sim/devsim/SocketFile.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    DevsimOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "devsim: %s\n%s", error.c_str(), kDevsimUsage);
        return 2;
    }

    if (options.tcp) socketfile::SetTransport(socketfile::Transport::Tcp);

    // SIGTERM and SIGINT arrive as readable data, handled by the loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    EventLoop loop;
    Device device(loop, options);
    if (!device.Start(error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 1;
    }
    ControlServer control(loop, options.control,
                          [&device](const std::string& line) { return device.Command(line); });
    if (!control.Start(error)) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        device.Shutdown();
        return 1;
    }
    loop.Watch(signalFd, POLLIN, [&loop](short) { loop.Quit(); });
    if (options.watchStdin) {
        // The process that started us holds the other end: its exit (even a
        // crash) closes it, and the device unplugs instead of lingering.
        loop.Watch(0, POLLIN, [&loop](short) {
            char buffer[256];
            if (read(0, buffer, sizeof buffer) <= 0) loop.Quit();
        });
    }

    std::printf("ready\n");
    std::fflush(stdout);
    loop.Run();

    device.Shutdown();
    control.Stop();
    return 0;
}
