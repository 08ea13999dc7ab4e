#pragma once

#include "foundation/AppEventBus.h"

#include <chrono>
#include <cstddef>

class wxThreadEvent;

// Events posted on the application event bus after a pause: one worker
// thread of the process (started on first use) keeps them in deadline
// order, instead of a sleeping thread each. The posts are typed by the
// event table like AppEventBus's.
//
//     DelayedPosts::postAfter(std::chrono::seconds(1), APP_EVENT_SET_PORT_POWER,
//                             PortPowerControlPayload(address, connectionId, true));
//
// The exit chain calls cancelAll(): every event still waiting is dropped,
// the worker is stopped and joined, and later posts are refused, so nothing
// reaches an application that is going away. Safe from any thread.
// Lock rule: one mutex guards the waiting events and the flags; the worker
// lets go of it while it hands an event to the bus.
class DelayedPosts {
public:
    // An event that carries nothing.
    static bool postAfter(std::chrono::milliseconds delay, AppEvent<EventCarriesNothing> event);

    // An event that carries a copy of exactly the record of its row.
    template <typename Carrier, typename Record,
              typename = std::enable_if_t<isPayloadRecord<Carrier> && std::is_same<Carrier, Record>::value>>
    static bool postAfter(std::chrono::milliseconds delay, AppEvent<Carrier> event, const Record& record) {
        wxThreadEvent* built = new wxThreadEvent(wxEVT_THREAD, event.id);
        built->SetPayload(record);
        return queueAfter(delay, built);
    }

    // An event that carries a number in its extra long.
    static bool postAfter(std::chrono::milliseconds delay, AppEvent<EventCarriesLong> event, long value);

    // Queues an event that the caller built once the delay has passed;
    // takes ownership of it in every case. False (the event deleted) once
    // cancelAll() ran. A delay is capped at a year, so that its deadline
    // stays within the clock's range; a negative one counts as none.
    static bool queueAfter(std::chrono::milliseconds delay, wxThreadEvent* event);

    // The exit has begun: drops the waiting events, stops and joins the
    // worker; later posts are refused.
    static void cancelAll();
    static bool isCancelled();

    // The number of events still waiting.
    static size_t waiting();

    // Takes delayed posts again (tests run several exit chains in one
    // process).
    static void reopen();
};
