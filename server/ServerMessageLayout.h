#pragma once

#include <cstdint>

// Where the fields of the server's messages lie. Offsets count from the
// start of the message, its 33-byte head included (the form MessageReader
// takes); sizes and "from" lengths count payload bytes.

// MSG_CLIENT_LOGIN_ACK: the server's answer to the login. Older servers
// send less; a field is there when the payload is at least its "from"
// length long.
struct LoginReplyLayout {
    static constexpr uint32_t MINIMUM = 187; // the payload that every server sends
    static constexpr uint32_t PROTOCOL_VERSION = 33;
    static constexpr uint32_t SERVER_NAME = 34; // 128 bytes; empty when it starts with 0
    static constexpr uint32_t SERVER_NAME_SIZE = 128;
    static constexpr uint32_t SERVER_SERIAL = 162;
    static constexpr uint32_t SERVER_SERIAL_SIZE = 37;
    static constexpr uint32_t UUID = 201; // 16 bytes
    static constexpr uint32_t VERSION_MAJOR = 217;
    static constexpr uint32_t VERSION_MINOR = 218;
    static constexpr uint32_t VERSION_REVISION = 219;
    static constexpr uint32_t REMOTE_ADMIN_FROM = 188;
    static constexpr uint32_t REMOTE_ADMIN = 220; // 1: administration allowed
    static constexpr uint32_t HOSTNAME_FROM = 444;
    static constexpr uint32_t HOSTNAME = 221;
    static constexpr uint32_t HOSTNAME_SIZE = 256;
    static constexpr uint32_t INTERFACE_NAME_FROM = 700;
    static constexpr uint32_t INTERFACE_NAME = 477;
    static constexpr uint32_t INTERFACE_NAME_SIZE = 256;
    static constexpr uint32_t ONDREL_FROM = 718;
    static constexpr uint32_t ONDREL_AVAILABLE = 733;
    static constexpr uint32_t ONDREL_ENABLED = 734;
    static constexpr uint32_t ONDREL_ID = 735; // 16 bytes
    static constexpr uint32_t ONDREL_PIN_FROM = 723;
    static constexpr uint32_t ONDREL_PIN = 751; // 4 bytes
    static constexpr uint32_t ONDREL_AUTHORIZED = 755;
    static constexpr uint32_t UASP_FROM = 724;
    static constexpr uint32_t UASP = 756;
};

// MSG_DEVICE_INFO: one device record of a server.
struct DeviceInfoLayout {
    static constexpr uint32_t MINIMUM = 226;
    static constexpr uint32_t ID_VENDOR = 33;
    static constexpr uint32_t ID_PRODUCT = 35;
    static constexpr uint32_t VENDOR = 37; // 64 bytes of UTF-8
    static constexpr uint32_t PRODUCT = 101;
    static constexpr uint32_t TEXT_SIZE = 64;
    static constexpr uint32_t ADDRESS = 165;
    static constexpr uint32_t STATE = 169; // DeviceState bits in the low two
    static constexpr uint32_t BOUND_CONNECTION_UUID = 170;
    static constexpr uint32_t BOUND_CONNECTION_IP = 186;
    static constexpr uint32_t NICKNAME = 190;
    static constexpr uint32_t NUM_CONFIGURATIONS = 254;
    static constexpr uint32_t NUM_INTERFACES = 255;
    static constexpr uint32_t INTERFACE_CLASS = 256;
    static constexpr uint32_t INTERFACE_SUB_CLASS = 257;
    static constexpr uint32_t INTERFACE_PROTOCOL = 258;
    static constexpr uint32_t CLIENT_ID_FROM = 290;
    static constexpr uint32_t CLIENT_ID = 259; // 64 bytes
    static constexpr uint32_t BOUND_CONNECTION_IP6_FROM = 306;
    static constexpr uint32_t BOUND_CONNECTION_IP6 = 323;
    static constexpr uint32_t DEVICE_SERIAL_FROM = 434;
    static constexpr uint32_t DEVICE_SERIAL = 339;
    static constexpr uint32_t DEVICE_SERIAL_SIZE = 128;
    static constexpr uint32_t BOUND_CLIENT_HOSTNAME_FROM = 498;
    static constexpr uint32_t BOUND_CLIENT_HOSTNAME = 467; // 64 bytes
    static constexpr uint32_t HIDE_CLIENT_INFO_FROM = 499;
    static constexpr uint32_t HIDE_CLIENT_INFO = 531;
};

// MSG_DEVICE_BIND_ACK: the answer to a use request.
struct BindAckLayout {
    static constexpr uint32_t MINIMUM = 4;
    static constexpr uint32_t STATUS = 33; // signed 32-bit, a BindStatus
};

// The server's bind statuses.
struct BindStatus {
    static constexpr int32_t BOUND = 1;
    static constexpr int32_t FAILED = -1;
    static constexpr int32_t DEFERRED = -6;
    static constexpr int32_t PASSWORD_NEEDED = -7;
    static constexpr int32_t USER_AND_PASSWORD_NEEDED = -8;
};

// MSG_SERVER_CONFIG_CHANGED: a server's changed settings.
struct ConfigChangeLayout {
    static constexpr uint32_t MINIMUM = 165;
    static constexpr uint32_t SERVER_NAME = 33; // 128 bytes of UTF-8
    static constexpr uint32_t SERVER_NAME_SIZE = 128;
    static constexpr uint32_t SERVER_SERIAL = 161; // 37 bytes, the locale's text
    static constexpr uint32_t SERVER_SERIAL_SIZE = 37;
    static constexpr uint32_t ONDREL_FROM = 187;
    static constexpr uint32_t ONDREL_AVAILABLE = 202;
    static constexpr uint32_t ONDREL_ENABLED = 203;
    static constexpr uint32_t ONDREL_ID = 204; // 16 bytes
    static constexpr uint32_t ONDREL_PIN_FROM = 192;
    static constexpr uint32_t ONDREL_PIN = 220; // 4 bytes
    static constexpr uint32_t ONDREL_AUTHORIZED = 224;
};
