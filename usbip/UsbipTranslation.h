#pragma once

#include "server/MessageHeader.h"
#include "usbip/EndpointType.h"
#include "usbip/PendingUrb.h"
#include "usbip/UsbipChannel.h"
#include "usbip/UsbipCommand.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

class LinuxClientDriver;

// The USB/IP side of the Linux driver: turns the kernel's submitted requests
// into server transfer messages (UP) and the server's replies into the
// kernel's RET_SUBMIT (DOWN), and answers SET_ADDRESS and unlinks itself.
//
// Every submitted request that goes to a server is kept as a PendingUrb
// until its reply comes. The key is the device (connection id and server
// device address) together with the request id words: the kernel numbers
// requests per virtual host controller, so two devices can have requests
// with the same seqnum in flight at the same time.
//
// Threads: the receive thread of each device calls handleUsbipCommand; the
// driver's send thread calls translateToUSBIP. The pending-request mutex is
// held only to add, take or retire records; a reply is written under its
// channel's write mutex from its header to its last byte.
class UsbipTranslation {
public:
    // Statuses the kernel is given for replies that cannot be honoured.
    static constexpr int32_t STATUS_PROTOCOL_ERROR = -71; // EPROTO: a reply shorter than it says
    static constexpr int32_t STATUS_OVERFLOW = -75;       // EOVERFLOW: more data than the request asked for
    static constexpr int32_t STATUS_UNLINKED = -104;      // ECONNRESET
    static constexpr int32_t STATUS_TOO_LARGE = -90;      // EMSGSIZE: more than one message to a server holds

    // Parameter word of the transfer requests.
    static constexpr uint32_t TRANSFER_PARAM = 3000;

    explicit UsbipTranslation(LinuxClientDriver& driver);
    ~UsbipTranslation();

    UsbipTranslation(const UsbipTranslation&) = delete;
    UsbipTranslation& operator=(const UsbipTranslation&) = delete;

    // UP: one command read from a device's stream; false ends the device's
    // receive thread.
    bool handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);

    bool translateCmdSubmitToSelvane(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);
    bool translateUSBIPCtrlRequestToSelvane(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);
    bool translateUSBIPBulkIntRequestToSelvane(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel,
                                               EndpointType type);
    bool translateUSBIPIsoRequestToSelvane(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);
    bool translateUnlinkSubmitToSelvane(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);

    // DOWN: a server reply (not freed here).
    void translateToUSBIP(MessageHeader* message, uint16_t connectionId);

    // The device's stream has ended: its requests can get no reply any more.
    void retireChannel(const UsbipChannel* channel);

    size_t getNumPendingUrbs();

    // The server requests, as built from a kernel command for a server
    // device address; null when the memory cannot be had.
    static MessageHeader* buildCtrlTransfer(const UsbipCommand& command, uint32_t address);
    static MessageHeader* buildClearHalt(const UsbipCommand& command, uint32_t address);
    static MessageHeader* buildBulkIntTransfer(const UsbipCommand& command, uint32_t address, EndpointType type);
    static MessageHeader* buildIsoTransfer(const UsbipCommand& command, uint32_t address);
    static MessageHeader* buildUnlink(uint32_t address, uint32_t endpointAddress);

    // One RET_SUBMIT ready to be written: the header, the IN data (pointing
    // into the reply message) and, for an isochronous request, the packet
    // descriptors.
    struct RetSubmit {
        uint8_t header[UsbipCommand::HEADER_SIZE] = {};
        const uint8_t* data = nullptr;
        size_t dataLength = 0;
        std::vector<uint8_t> isoDescriptors;
        int32_t status = 0;
        uint32_t actualLength = 0;
    };

    // The kernel's answer to a reply of type 14, 19, 27 or 37 for a pending
    // request. Every field read lies inside the message; a reply too short
    // for what it announces gives STATUS_PROTOCOL_ERROR, and the actual
    // length never exceeds the request's buffer. False for a type that does
    // not answer this request.
    static bool composeRetSubmit(const PendingUrb& urb, const MessageHeader* message, RetSubmit& out);

private:
    using Key = std::tuple<uint16_t, uint32_t, uint32_t, uint32_t>; // connection, device, seqnum, second word

    // Records the request (replacing one with the same key) and hands the
    // message UP; true.
    bool recordAndForward(std::unique_ptr<PendingUrb> urb, MessageHeader* message);
    std::unique_ptr<PendingUrb> makePendingUrb(const UsbipCommand& command, PendingUrb::Kind kind,
                                               const std::shared_ptr<UsbipChannel>& channel);
    std::unique_ptr<PendingUrb> takePendingUrb(const Key& key);

    // Answers a request that cannot go to its server with a RET_SUBMIT of
    // that status and nothing moved.
    void refuseToKernel(const PendingUrb& urb, int32_t status);
    // Writes the header of a local answer (SET_ADDRESS, RET_UNLINK).
    static size_t writeHeader(UsbipChannel& channel, const uint8_t* header, int& error);
    // Writes the RET_SUBMIT; false when not all of it went out.
    bool writeRetSubmit(const PendingUrb& urb, const MessageHeader* message, const RetSubmit& reply);

    LinuxClientDriver& driver;

    std::mutex pendingMutex;
    std::map<Key, std::unique_ptr<PendingUrb>> pending;
};
