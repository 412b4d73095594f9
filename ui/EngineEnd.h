// The end of an update dialog's engine off the GUI thread. Destroying an
// engine ends the device's session, an acknowledged send (up to three tries
// of a second), pauses, and waits for the driver's link and transfer threads:
// the device list window's dialogs hand that to a thread of its own.
//
// Threads: EndLater runs end on a new thread and returns at once;
// WaitForEnds blocks until every end handed over has run. Any thread may
// call either. Whoever opens a device again waits first (the refresh thread
// before it scans, a new dialog before its engine, the box before its
// kvd03-cli), and so does whoever releases the HID library.
#pragma once

#include <functional>

void EndLater(std::function<void()> end);
void WaitForEnds();
