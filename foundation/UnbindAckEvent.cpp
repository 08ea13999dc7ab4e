/*
 * Records which device's use ended and with what result.
 */
#include "foundation/UnbindAckEvent.h"

UnbindAckEvent::UnbindAckEvent(uint32_t address, uint16_t connectionId, int32_t result)
    : address(address), connectionId(connectionId), result(result) {}
