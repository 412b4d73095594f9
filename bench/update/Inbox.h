// An event handler for the benchmarks: link and burner threads post to it from
// any thread; the benchmark's own thread takes the events out in order, with
// the time each arrived, as the update dialog's event loop would.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

#include <wx/event.h>

class Inbox : public wxEvtHandler {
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
        if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
            item.value = command->GetInt();
            item.payload = static_cast<uint8_t*>(command->GetClientData());
        }
        delete event;
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(item);
    }

    bool Take(Item& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return false;
        out = items.front();
        items.pop_front();
        return true;
    }

    ~Inbox() override {
        Item item;
        while (Take(item)) delete[] item.payload;
    }

private:
    std::mutex mutex;
    std::deque<Item> items;
};
