// The operating system's part of the stop requests (StopRequestPosix.cpp,
// StopRequestWin.cpp); StopRequest.cpp keeps the request and reads the stop
// channel.
#pragma once

#include <cstddef>

namespace platform::stopsource {

// Records a stop request; true when one had been recorded before.
bool Record();

// The user's second request: runs the OnSecondStop handler; true when the
// process ends now.
bool SecondStop();

// True once WatchStopChannel was called: the program is another's child.
bool ChannelWatched();

// Blocks until the standard input gives bytes: at most size of them into
// buffer, their number in got. False at the end of the input or on an error.
bool ReadInput(char* buffer, size_t size, size_t& got);

}  // namespace platform::stopsource
