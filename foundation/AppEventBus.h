#pragma once

#include "foundation/AppEventId.h"

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <type_traits>

// Posting on the application event bus. Each call builds a wxThreadEvent of
// type wxEVT_THREAD with the event's id, fills the one carrier that the id
// uses (see the table in AppEventId.h) and queues it on the application
// object, which delivers it on the main thread once its event loop runs.
// Safe from any thread; returns at once. Nothing is posted, and false is
// answered, while no application object exists.
//
// The posts are typed by the table: post(APP_EVENT_USE_DEVICE,
// QualifiedAddressPayload(...)) compiles, the same id with another record,
// with a text or with nothing does not.
//
// Components listen through an AppEventSubscription (one per component),
// which binds on the application object and unbinds in its destructor:
//     events.on(APP_EVENT_USE_DEVICE, &Component::onUse, this);
// and read the carrier back with event.GetPayload<QualifiedAddressPayload>(),
// event.GetString() or event.GetExtraLong(). The handlers of one id run from
// the most recently bound to the earliest; one that does not call Skip()
// ends the delivery, so handlers of shared ids call event.Skip().
class AppEventBus {
public:
    // An event that carries nothing.
    static bool post(AppEvent<EventCarriesNothing> event) { return postUnchecked(event.id); }

    // An event that carries a copy of its record: exactly the record of
    // the event's row (no other overload takes the event).
    template <typename Carrier, typename Record,
              typename = std::enable_if_t<isPayloadRecord<Carrier> && std::is_same<Carrier, Record>::value>>
    static bool post(AppEvent<Carrier> event, const Record& record) {
        return postUnchecked(event.id, record);
    }

    // An event that carries a text (its own deep copy).
    static bool postString(AppEvent<EventCarriesText> event, const wxString& text);

    // An event that carries a number in its extra long: a connection id, -1
    // meaning every connection.
    static bool postConnectionId(AppEvent<EventCarriesLong> event, long connectionId);

    // Untyped posts, for an id known only at run time (the text API's "EVT"
    // command checks the record against the table itself).
    static bool postUnchecked(int id);
    template <typename Record>
    static bool postUnchecked(int id, const Record& record) {
        static_assert(std::is_base_of<wxObject, Record>::value,
                      "application events carry payload records only");
        wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, id);
        event->SetPayload(record);
        return queue(event);
    }

    // Queues an event that the caller built; takes ownership of it in every
    // case.
    static bool queue(wxThreadEvent* event);

    // How many handlers are bound to an id, kept by whoever binds one
    // (AppEventSubscription does for every component). A thread whose event
    // only informs a window, sent often, asks first and posts nothing while
    // nobody listens, so the main thread is not woken for it. Safe from any
    // thread; an id out of the table's range always counts as listened to.
    static void addListener(int id);
    static void removeListener(int id);
    static bool hasListener(int id);
};
