/*
 * Pairs a service name with the command meant for it.
 */
#include "foundation/LookupStateControlEvent.h"

LookupStateControlEvent::LookupStateControlEvent(const wxString& serviceName, int32_t command)
    : serviceName(serviceName), command(command) {}
