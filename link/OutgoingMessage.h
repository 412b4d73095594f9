// One element of a link's outgoing queue.
#pragma once

#include <cstdint>
#include <wx/msgqueue.h>

struct OutgoingMessage {
    int32_t type;    // 0: payload to frame and send; 1: result to post as EVT_LINK_RESULT
    int32_t length;  // bytes at data (type 0: payload length, only the low 8 bits count)
    uint8_t* data;   // new[] block; the link thread releases it with delete[]
};

using OutgoingQueue = wxMessageQueue<OutgoingMessage>;

// A plain function that receives messages on the link thread when a link has
// no event handler.
using LinkCallback = void (*)(const uint8_t* payload, int length);
