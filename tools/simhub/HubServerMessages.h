#pragma once

#include "HubMessage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builders of every message a hub sends on its own account (besides the
// login reply, pings, time requests and device records, which SimHub and
// SimDevice make). Each layout is written by explicit offset, zero-filled;
// tests push the results with HubSession::send and may cut or stretch them
// (HubMessage::setPayloadLength) to model malformed ones.
class HubServerMessages {
public:
    // Answer to a use request: status 1 bound, -6 deferred, -1, -7 (a
    // password is needed), -8 (wrong password), anything else a failure.
    // Extra bytes (speed and descriptors, for the driver side) follow the
    // status.
    static HubMessage deviceBindAck(uint32_t address, int32_t status, const std::vector<uint8_t>& extra = {});
    // The use of a device has ended; negative: the hub failed to end it.
    static HubMessage deviceUnbindAck(uint32_t address, int32_t status);

    // The hub's settings after a change. Written at full length (192) and
    // cut to payloadLength, as older hubs send less (165 up).
    struct ConfigChange {
        std::string serverName;
        std::string serverSerial;
        bool ondrelAvailable = false;
        bool ondrelEnabled = false;
        std::array<uint8_t, 16> ondrelId{};
        std::array<uint8_t, 4> ondrelPin{};
        uint8_t ondrelAuthorized = 0;
    };
    static constexpr uint32_t CONFIG_CHANGE_LENGTH = 192;
    static HubMessage serverConfigChanged(const ConfigChange& change,
                                          uint32_t payloadLength = CONFIG_CHANGE_LENGTH);

    // Texts for the user: merged with others, or in a box of their own
    // (behind 32 bytes that clients skip).
    static HubMessage serverMessage(const std::string& text);
    static HubMessage serverMessageBox(const std::string& text);

    static HubMessage powerPortAck(uint32_t address, int32_t result);
    // The enciphered administration package and answers to remote
    // execution requests, carried as they are.
    static HubMessage startServerAdmin(const std::vector<uint8_t>& package);
    static HubMessage remoteExecResponse(const std::vector<uint8_t>& response);
    // Zero-terminated list texts.
    static HubMessage listReverseClientsAck(const std::string& list);
    static HubMessage getIgnoreListAck(const std::string& list);
    // The hub asks the client to use a device.
    static HubMessage serverUseDevice(uint32_t address);
    // Seconds a device has been in use, low word first.
    static HubMessage getTimeInUseAck(uint32_t address, uint64_t seconds);

    // One packet of an isochronous reply.
    struct IsoPacket {
        uint32_t size = 0;               // the packet's size in the request
        std::vector<uint8_t> data;       // what arrived (its actual length)
        int32_t status = 0;
    };
    // The compact isochronous reply: D (the data bytes), error count, start
    // frame, the packet entries, then the data of all packets back to back.
    static HubMessage isoAckV2(uint32_t requestId, uint32_t address, uint32_t errorCount, uint32_t startFrame,
                               const std::vector<IsoPacket>& packets);
    // A control transfer reply: the request's setup packet, the status, the
    // actual length and the IN data.
    static HubMessage ctrlTransferAck(uint32_t requestId, uint32_t address, const std::array<uint8_t, 8>& setup,
                                      int32_t status, const std::vector<uint8_t>& data);

private:
    static HubMessage textMessage(uint8_t type, const std::string& text, size_t at);
    static HubMessage bytesMessage(uint8_t type, const std::vector<uint8_t>& bytes);
};
