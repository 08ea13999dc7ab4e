#pragma once

#include <cstdint>

// The message types the simulated hub speaks, numbered as on the wire.
enum HubMessageType : uint8_t {
    HUB_CLIENT_LOGIN = 0,
    HUB_CLIENT_LOGIN_ACK = 1,
    HUB_DEVICE_UNBIND_ACK = 7,
    HUB_DEVICE_LIST_REQUEST = 9,
    HUB_PING = 10,
    HUB_PING_ACK = 11,
    HUB_TIME_REQUEST = 12,
    HUB_TIME_ACK = 15,
    HUB_DEVICE_INFO = 16,
    HUB_USE_DEVICE = 25,
    HUB_STOP_USING_DEVICE = 35,
    HUB_DEVICE_BIND_ACK = 39,
    HUB_SET_DEBUG_LEVEL = 46,
};
