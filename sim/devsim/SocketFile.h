// What the emulator's two servers (the USB port on the bus and the control
// socket) do alike with their socket files: listen, accept, read what a
// connection sent, write what waits for it, close. What the bytes mean is up
// to each server.
#pragma once

#include <functional>
#include <string>

#include "sim/devsim/EventLoop.h"

namespace socketfile {

// How the servers listen. Unix: a Unix-domain socket file at the path. Tcp: a
// loopback TCP port, named by a plain file at the path that holds one line
// "tcp 127.0.0.1:PORT" (for hosts without Unix-domain sockets, e.g. Windows
// programs under Wine). Set once, before the first Listen.
enum class Transport { Unix, Tcp };
void SetTransport(Transport transport);

// A non-blocking listening socket on path (a file left there by a process that
// died is replaced); -1 with error set when that fails.
int Listen(const std::string& path, int backlog, std::string& error);
// Stops watching and closes fd (when >= 0), removes the file and sets fd to -1.
void StopListening(EventLoop& loop, int& fd, const std::string& path);

// Accepts every connection that waits, each non-blocking.
void AcceptAll(int listenFd, const std::function<void(int fd)>& accepted);

enum class Read { Nothing, Data, Ended };
// Appends what fd has sent to in (one read). Ended: the peer closed or the
// socket failed.
Read ReadInto(int fd, std::string& in);

// Sends as much of out as the socket takes now and watches for room while
// some is left.
void Flush(EventLoop& loop, int fd, std::string& out);

void Close(EventLoop& loop, int fd);

}  // namespace socketfile
