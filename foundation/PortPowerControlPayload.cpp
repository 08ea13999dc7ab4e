/*
 * Stores which device's port to switch, and whether on or off.
 */
#include "foundation/PortPowerControlPayload.h"

PortPowerControlPayload::PortPowerControlPayload(uint32_t address, uint16_t connectionId, bool on)
    : address(address), connectionId(connectionId), on(on) {}
