/*
 * Expands the event table into two switches, so a number listed twice fails to compile as a
 * duplicate case label.
 */
#include "foundation/AppEventId.h"

bool isKnownAppEventId(int id) {
    switch (id) {
#define HARLUNE_APP_EVENT_CASE(name, number, carrier) case number:
        HARLUNE_APP_EVENTS(HARLUNE_APP_EVENT_CASE)
#undef HARLUNE_APP_EVENT_CASE
        return true;
    default:
        return false;
    }
}

const char* appEventPayloadClass(int id) {
    switch (id) {
// Id 1 yields "PortPowerControlPayload", while id 4, which carries nothing, yields null.
#define HARLUNE_APP_EVENT_CASE(name, number, carrier) \
    case number:                                      \
        return isPayloadRecord<carrier> ? #carrier : nullptr;
        HARLUNE_APP_EVENTS(HARLUNE_APP_EVENT_CASE)
#undef HARLUNE_APP_EVENT_CASE
    default:
        return nullptr;
    }
}
