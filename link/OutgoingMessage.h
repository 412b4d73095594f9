// One element of a link's outgoing queue, and the queue.
#pragma once

#include <wx/msgqueue.h>
#include <atomic>
#include <cstdint>

struct OutgoingMessage {
    int32_t type;    // 0: payload to frame and send; 1: result to post as EVT_LINK_RESULT
    int32_t length;  // bytes at data (type 0: payload length, only the low 8 bits count)
    uint8_t* data;   // new[] block; the link thread releases it with delete[]
};

// A link's outgoing queue: a wxMessageQueue<OutgoingMessage> with the same
// interface for its producers (Post, Receive, ReceiveTimeout, Clear, IsOk),
// which also counts its elements. The link thread looks into it every 10 ms;
// wxMessageQueue can only tell it is empty through a timed wait, a system call
// each time, which would be most of an idle link's cost.
class OutgoingQueue {
public:
    wxMessageQueueError Post(const OutgoingMessage& message) {
        // Counted before it is in, so that the count never falls below the
        // elements present and no element goes unseen.
        count.fetch_add(1);
        const wxMessageQueueError result = queue.Post(message);
        if (result != wxMSGQUEUE_NO_ERROR) count.fetch_sub(1);
        return result;
    }

    wxMessageQueueError ReceiveTimeout(long timeoutMs, OutgoingMessage& message) {
        const wxMessageQueueError result = queue.ReceiveTimeout(timeoutMs, message);
        if (result == wxMSGQUEUE_NO_ERROR) count.fetch_sub(1);
        return result;
    }

    wxMessageQueueError Receive(OutgoingMessage& message) {
        const wxMessageQueueError result = queue.Receive(message);
        if (result == wxMSGQUEUE_NO_ERROR) count.fetch_sub(1);
        return result;
    }

    // Removes every element without releasing its data, as wxMessageQueue does.
    wxMessageQueueError Clear() {
        OutgoingMessage dropped;
        while (TryReceive(dropped)) {}
        return wxMSGQUEUE_NO_ERROR;
    }

    bool IsOk() const { return queue.IsOk(); }

    // Takes the front element if there is one, without waiting (and without a
    // system call while the queue is empty).
    bool TryReceive(OutgoingMessage& message) {
        if (count.load() <= 0) return false;
        return ReceiveTimeout(0, message) == wxMSGQUEUE_NO_ERROR;
    }

private:
    wxMessageQueue<OutgoingMessage> queue;
    std::atomic<int> count{0};  // posted and not yet taken
};

// A plain function that receives messages on the link thread when a link has
// no event handler.
using LinkCallback = void (*)(const uint8_t* payload, int length);
