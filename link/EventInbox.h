// Where the events of a link and of a transfer wait for the thread that handles
// them. The worker threads queue (QueueEvent, from any thread); the owner's
// thread takes the events out in order (Take), each with the time it arrived.
// A message's copy belongs to whoever takes its event; copies still queued are
// released with the inbox, which must outlive every thread that posts to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <wx/event.h>

#include "link/LinkEvents.h"

class EventInbox : public wxEvtHandler {
public:
    using Clock = std::chrono::steady_clock;
    struct Item {
        wxEventType type;
        int value;
        uint8_t* payload;  // message copy, owned by whoever takes the item
        Clock::time_point at;
    };

    void QueueEvent(wxEvent* event) override {
        Item item{event->GetEventType(), 0, nullptr, Clock::now()};
        void* data = nullptr;
        if (ReadLinkEvent(*event, item.value, data)) item.payload = static_cast<uint8_t*>(data);
        delete event;
        std::function<void()> wakeCopy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(item);
            wakeCopy = wake;
        }
        arrived.notify_all();
        if (wakeCopy) wakeCopy();
    }

    bool Take(Item& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return false;
        out = items.front();
        items.pop_front();
        return true;
    }

    // Waits until an event is queued or ms have passed.
    void Wait(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !items.empty(); });
    }

    // Called on the posting thread each time an event is queued.
    void SetWake(std::function<void()> w) {
        std::lock_guard<std::mutex> lock(mutex);
        wake = std::move(w);
    }

    ~EventInbox() override {
        Item item;
        while (Take(item)) delete[] item.payload;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Item> items;
    std::function<void()> wake;
};
