// Built with wx's GUI classes visible (see link/CMakeLists.txt): the only
// place of the core that creates wxCommandEvents.
#include "link/LinkEvents.h"

// The burner's progress event is declared with the link events and defined
// here once for both.
wxDEFINE_EVENT(EVT_LINK_CONNECTED, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINK_DISCONNECTED, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINK_MESSAGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINK_BOOT_MESSAGE, wxCommandEvent);
wxDEFINE_EVENT(EVT_LINK_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_BURN_PROGRESS, wxCommandEvent);

void QueueLinkEvent(wxEvtHandler* handler, wxEventType type, int id, int value, void* clientData) {
    if (handler == nullptr) return;
    wxCommandEvent* event = new wxCommandEvent(type, id);
    event->SetInt(value);
    event->SetClientData(clientData);
    wxQueueEvent(handler, event);  // takes the event
}

bool ReadLinkEvent(const wxEvent& event, int& value, void*& clientData) {
    const auto* command = dynamic_cast<const wxCommandEvent*>(&event);
    if (command == nullptr) return false;
    value = command->GetInt();
    clientData = command->GetClientData();
    return true;
}
