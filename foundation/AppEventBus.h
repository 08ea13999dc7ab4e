#pragma once

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <type_traits>

// Posting on the application event bus. Each call builds a wxThreadEvent of
// type wxEVT_THREAD with the given AppEventId, fills the one carrier that the
// id uses (a payload record by value, the event's string, or its extra long
// for a connection id) and queues it on the application object, which
// delivers it on the main thread once its event loop runs. Safe from any
// thread; returns at once. Nothing is posted, and false is answered, while
// no application object exists.
//
// Handlers bind on the application object, not on themselves:
//     wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Component::onUse, this, APP_EVENT_USE_DEVICE);
// and read the carrier back with event.GetPayload<QualifiedAddressPayload>(),
// event.GetString() or event.GetExtraLong(). The handlers of one id run from
// the most recently bound to the earliest; one that does not call Skip()
// ends the delivery, so handlers of shared ids call event.Skip().
class AppEventBus {
public:
    // An event that carries nothing.
    static bool post(int id);

    // An event that carries a copy of the record. The record must be one of
    // the payload records (they all derive from wxObject).
    template <typename Record>
    static bool post(int id, const Record& record) {
        static_assert(std::is_base_of<wxObject, Record>::value,
                      "application events carry payload records only");
        wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, id);
        event->SetPayload(record);
        return queue(event);
    }

    // An event that carries a text (its own deep copy).
    static bool postString(int id, const wxString& text);

    // An event that carries a connection id (-1 means every connection).
    static bool postConnectionId(int id, long connectionId);

    // Queues an event that the caller built; takes ownership of it in every
    // case.
    static bool queue(wxThreadEvent* event);
};
