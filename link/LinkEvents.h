// Events the link threads and the burner thread post to their owners. All are
// wxCommandEvents; message events carry the payload length as their int and a
// new[] copy of the payload as client data, which the receiver delete[]s.
#pragma once

#include <wx/event.h>

// wxCommandEvent belongs to wx's GUI library; the core is built without the
// GUI classes, so it only names the type here and queues its events with
// QueueLinkEvent below.
class WXDLLIMPEXP_FWD_CORE wxCommandEvent;

wxDECLARE_EVENT(EVT_LINK_CONNECTED, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINK_DISCONNECTED, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINK_MESSAGE, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINK_BOOT_MESSAGE, wxCommandEvent);
wxDECLARE_EVENT(EVT_LINK_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_BURN_PROGRESS, wxCommandEvent);

// Queues a wxCommandEvent of this type for handler, to be processed on the
// handler's thread (as wxQueueEvent does); callable from any thread and from
// code built without the GUI classes. clientData, if any, changes owner with
// the event. Does nothing when handler is null.
void QueueLinkEvent(wxEvtHandler* handler, wxEventType type, int id, int value,
                    void* clientData = nullptr);

// Reads a link event queued by QueueLinkEvent (for code built without the GUI
// classes): its int and its client data. False for any other kind of event.
bool ReadLinkEvent(const wxEvent& event, int& value, void*& clientData);
