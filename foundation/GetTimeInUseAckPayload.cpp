/*
 * Fills a record with a device address, a connection id and a 64-bit duration.
 */
#include "foundation/GetTimeInUseAckPayload.h"

GetTimeInUseAckPayload::GetTimeInUseAckPayload(uint32_t address, uint16_t connectionId, uint64_t secondsInUse)
    : address(address), connectionId(connectionId), secondsInUse(secondsInUse) {}
