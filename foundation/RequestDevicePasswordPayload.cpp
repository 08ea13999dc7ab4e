/*
 * Stores which device needs a password and whether a user name is wanted too.
 */
#include "foundation/RequestDevicePasswordPayload.h"

RequestDevicePasswordPayload::RequestDevicePasswordPayload(uint32_t address, uint16_t connectionId, bool askUserName)
    : address(address), connectionId(connectionId), askUserName(askUserName) {}
