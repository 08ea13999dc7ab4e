#pragma once

#include <cstdint>

// Where the fields of the server's messages lie. Offsets count from the
// start of the message, its 33-byte head included (the form MessageReader
// takes); sizes and "from" lengths count payload bytes.

// MSG_CLIENT_LOGIN_ACK: the server's answer to the login. Older servers
// send less; a field is there when the payload is at least its "from"
// length long.
struct LoginReplyLayout {
    static constexpr uint32_t minimum = 187; // the payload that every server sends
    static constexpr uint32_t protocolVersion = 33;
    static constexpr uint32_t serverName = 34; // 128 bytes; empty when it starts with 0
    static constexpr uint32_t serverNameSize = 128;
    static constexpr uint32_t serverSerial = 162;
    static constexpr uint32_t serverSerialSize = 37;
    static constexpr uint32_t uuid = 201; // 16 bytes
    static constexpr uint32_t versionMajor = 217;
    static constexpr uint32_t versionMinor = 218;
    static constexpr uint32_t versionRevision = 219;
    static constexpr uint32_t remoteAdminFrom = 188;
    static constexpr uint32_t remoteAdmin = 220; // 1: administration allowed
    static constexpr uint32_t hostnameFrom = 444;
    static constexpr uint32_t hostname = 221;
    static constexpr uint32_t hostnameSize = 256;
    static constexpr uint32_t interfaceNameFrom = 700;
    static constexpr uint32_t interfaceName = 477;
    static constexpr uint32_t interfaceNameSize = 256;
    static constexpr uint32_t ondrelFrom = 718;
    static constexpr uint32_t ondrelAvailable = 733;
    static constexpr uint32_t ondrelEnabled = 734;
    static constexpr uint32_t ondrelId = 735; // 16 bytes
    static constexpr uint32_t ondrelPinFrom = 723;
    static constexpr uint32_t ondrelPin = 751; // 4 bytes
    static constexpr uint32_t ondrelAuthorized = 755;
    static constexpr uint32_t uaspFrom = 724;
    static constexpr uint32_t uasp = 756;
};

// MSG_DEVICE_INFO: one device record of a server.
struct DeviceInfoLayout {
    static constexpr uint32_t minimum = 226;
    static constexpr uint32_t idVendor = 33;
    static constexpr uint32_t idProduct = 35;
    static constexpr uint32_t vendor = 37; // 64 bytes of UTF-8
    static constexpr uint32_t product = 101;
    static constexpr uint32_t textSize = 64;
    static constexpr uint32_t address = 165;
    static constexpr uint32_t state = 169; // DeviceState bits in the low two
    static constexpr uint32_t boundConnectionUuid = 170;
    static constexpr uint32_t boundConnectionIp = 186;
    static constexpr uint32_t nickname = 190;
    static constexpr uint32_t numConfigurations = 254;
    static constexpr uint32_t numInterfaces = 255;
    static constexpr uint32_t interfaceClass = 256;
    static constexpr uint32_t interfaceSubClass = 257;
    static constexpr uint32_t interfaceProtocol = 258;
    static constexpr uint32_t clientIdFrom = 290;
    static constexpr uint32_t clientId = 259; // 64 bytes
    static constexpr uint32_t boundConnectionIp6From = 306;
    static constexpr uint32_t boundConnectionIp6 = 323;
    static constexpr uint32_t deviceSerialFrom = 434;
    static constexpr uint32_t deviceSerial = 339;
    static constexpr uint32_t deviceSerialSize = 128;
    static constexpr uint32_t boundClientHostnameFrom = 498;
    static constexpr uint32_t boundClientHostname = 467; // 64 bytes
    static constexpr uint32_t hideClientInfoFrom = 499;
    static constexpr uint32_t hideClientInfo = 531;
};

// MSG_DEVICE_BIND_ACK: the answer to a use request.
struct BindAckLayout {
    static constexpr uint32_t minimum = 4;
    static constexpr uint32_t status = 33; // signed 32-bit, a BindStatus
};

// The server's bind statuses.
struct BindStatus {
    static constexpr int32_t bound = 1;
    static constexpr int32_t failed = -1;
    static constexpr int32_t deferred = -6;
    static constexpr int32_t passwordNeeded = -7;
    static constexpr int32_t userAndPasswordNeeded = -8;
};

// MSG_SERVER_CONFIG_CHANGED: a server's changed settings.
struct ConfigChangeLayout {
    static constexpr uint32_t minimum = 165;
    static constexpr uint32_t serverName = 33; // 128 bytes of UTF-8
    static constexpr uint32_t serverNameSize = 128;
    static constexpr uint32_t serverSerial = 161; // 37 bytes, the locale's text
    static constexpr uint32_t serverSerialSize = 37;
    static constexpr uint32_t ondrelFrom = 187;
    static constexpr uint32_t ondrelAvailable = 202;
    static constexpr uint32_t ondrelEnabled = 203;
    static constexpr uint32_t ondrelId = 204; // 16 bytes
    static constexpr uint32_t ondrelPinFrom = 192;
    static constexpr uint32_t ondrelPin = 220; // 4 bytes
    static constexpr uint32_t ondrelAuthorized = 224;
};
