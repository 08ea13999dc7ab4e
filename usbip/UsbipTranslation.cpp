/*
 * Turns the kernel's USB/IP commands into server requests and the server's replies into RET_SUBMIT
 * answers. A command enters at handleUsbipCommand, is sorted by endpoint type, built as a message
 * and recorded as pending before it is sent. A reply enters at translateToUSBIP, takes its record
 * out of the table, and is composed and written to the record's channel. The table, guarded by
 * pendingMutex, joins the two directions, which run on different threads. Taking a record out is
 * what claims a request, so a reply and an unlink cannot both have it. Stream writes hold the
 * channel's writeMutex, never together with pendingMutex.
 */
#include "usbip/UsbipTranslation.h"

#include "server/FrameHeader.h"
#include "server/LittleEndian.h"
#include "usbip/LinuxClientDriver.h"

#include <wx/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t ISO_ENTRY_SIZE = 12; // one packet in the server's isochronous messages

// Stores byte by byte, so neither the alignment of the target nor the host's byte order matters:
// 0x01020304 becomes 01 02 03 04.
void putBe32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

uint32_t getBe32(const uint8_t* at) {
    // Each byte is widened to unsigned before its shift; left alone it would be promoted to a
    // signed int, which cannot hold a byte of 128 or more shifted by 24.
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Keeps the two low flag bits and moves them up one place: 1 becomes 2, 2 becomes 4, 3 becomes 6.
// Higher bits are dropped, so the result fits the one-byte fields.
uint8_t transferFlagsValue(uint32_t transferFlags) { return static_cast<uint8_t>((transferFlags & 3) * 2); }

// The USB form of an endpoint address, with the direction in bit 7: IN on endpoint 2 gives 128 + 2
// = 130 (0x82), OUT on endpoint 2 gives 2.
uint32_t endpointAddressOf(uint32_t direction, uint32_t ep) { return direction * 128 + ep; }

// A header-stamped request with the seqnum as its request id; its payload
// is zero-filled unless the caller says it writes every byte of it.
MessageHeader* newRequest(uint8_t type, uint32_t payloadLength, uint32_t param, uint32_t seqnum, uint32_t address,
                          bool payloadWritten = false) {
    // A builder may pass true only if it fills every payload byte, since nothing else gives the
    // skipped ones a defined value.
    MessageHeader* m = payloadWritten ? MessageHeader::allocateForPayload(type, payloadLength)
                                      : MessageHeader::allocate(type, payloadLength);
    if (!m)
        return nullptr;
    m->param = param;
    // The reply is matched by this id: translateToUSBIP builds its key from both halves, and
    // recordAndForward files the request with a high half of 0.
    m->requestIdLow = seqnum;
    m->requestIdHigh = 0;
    m->address = address;
    return m;
}

// Write failures that only mean the device has gone: its stream was closed
// or shut down when it was detached. Not worth a log line.
bool deviceGone(int error) { return error == EBADF || error == EPIPE || error == ECONNRESET; }

// Chooses the text by progress: nothing written means the send failed, something written means the
// reply was cut short. An error of 0 logs nothing. Both texts are formats that receive an unsigned
// long and then a C string, so a new one needs %lu and %s in that order.
void logWriteFailure(const char* failed, const char* partial, size_t written, int error) {
    if (deviceGone(error))
        return;
    if (written == 0 && error != 0)
        wxLogError(failed, static_cast<unsigned long>(error), strerror(error));
    else if (error != 0)
        wxLogError(partial, static_cast<unsigned long>(error), strerror(error));
}

struct ReplyTexts {
    const char* headerFailed;
    const char* headerPartial;
    const char* dataFailed;
    const char* dataPartial;
};

const ReplyTexts BULK_INT_CTL_TEXTS = {"Send RET_SUBMIT to vhci_hcd failed, error %lu (%s)",
                                     "Partial RET_SUBMIT sent to vhci_hcd, error %lu (%s)",
                                     "Failed to send retSubmit IN data, error %lu (%s)",
                                     "Failed to send entire retSubmit IN data, error %lu (%s)"};
const ReplyTexts CLEAR_HALT_TEXTS = {"Send RET_SUBMIT (CLEAR_HALT ACK) to vhci_hcd failed, error %lu (%s)",
                                    "Partial RET_SUBMIT (CLEAR HALT ACK) sent to vhci_hcd, error %lu (%s)", "",
                                    ""};
const ReplyTexts ISO_TEXTS = {"Send RET_SUBMIT (ISO_ACK) to vhci_hcd failed, error %lu (%s)",
                              "Partial RET_SUBMIT (ISO_ACK) sent to vhci_hcd, error %lu (%s)",
                              "Send RET_SUBMIT (ISO_ACK data) to vhci_hcd failed, error %lu (%s)",
                              "Partial RET_SUBMIT (ISO_ACK data) sent to vhci_hcd, error %lu (%s)"};

} // namespace

// Only the reference is stored. The driver builds this object as a member of itself, so no call
// may go to the driver from here.
UsbipTranslation::UsbipTranslation(LinuxClientDriver& owner) : driver(owner) {}

UsbipTranslation::~UsbipTranslation() = default;

// ---------------------------------------------------------------------------
// Server requests

MessageHeader* UsbipTranslation::buildCtrlTransfer(const UsbipCommand& c, uint32_t address) {
    // The length comes from the data really read, not from the header's transfer length. An IN
    // request carries no data up; the length it asks for travels in the setup packet.
    const bool out = c.direction == 0;
    const uint32_t outLength = out ? static_cast<uint32_t>(c.outData.size()) : 0;
    MessageHeader* m = newRequest(MSG_CTRL_TRANSFER, 16 + outLength, TRANSFER_PARAM, c.seqnum, address);
    if (!m)
        return nullptr;
    uint8_t* b = m->bytes();
    // The payload starts at byte 33: endpoint at 33, flags at 37, setup at 41, OUT data at 49. The
    // fixed part is therefore 49 - 33 = 16 bytes, and 8 bytes of OUT data make a payload of 24.
    putLe32(b + 33, 0); // the default control endpoint
    putLe32(b + 37, transferFlagsValue(c.transferFlags));
    std::memcpy(b + 41, c.setup, 8);
    if (outLength)
        std::memcpy(b + 49, c.outData.data(), outLength);
    return m;
}

MessageHeader* UsbipTranslation::buildClearHalt(const UsbipCommand& c, uint32_t address) {
    MessageHeader* m = newRequest(MSG_CLEAR_HALT, 4, 0, c.seqnum, address);
    if (!m)
        return nullptr;
    // wIndex names the halted endpoint.
    putLe32(m->bytes() + 33, uint32_t(c.setup[4]) | uint32_t(c.setup[5]) << 8);
    return m;
}

// The fixed part is 13 bytes: endpoint at 33, flags in the single byte 37, type at 38, length at
// 42, and data from 46. As the payload is not zeroed, a new field must change the size, the
// offsets and the writes together.
MessageHeader* UsbipTranslation::buildBulkIntTransfer(const UsbipCommand& c, uint32_t address, EndpointType type) {
    const bool out = c.direction == 0;
    const uint32_t outLength = out ? static_cast<uint32_t>(c.outData.size()) : 0;
    // Every payload byte is written below.
    MessageHeader* m = newRequest(MSG_BULK_INT_TRANSFER, 13 + outLength, TRANSFER_PARAM, c.seqnum, address, true);
    if (!m)
        return nullptr;
    uint8_t* b = m->bytes();
    putLe32(b + 33, endpointAddressOf(c.direction, c.ep));
    b[37] = transferFlagsValue(c.transferFlags);
    putLe32(b + 38, type);
    // Sent for both directions, because for IN it is the only word of how much the kernel wants.
    putLe32(b + 42, c.transferBufferLength);
    if (outLength)
        std::memcpy(b + 46, c.outData.data(), outLength);
    return m;
}

MessageHeader* UsbipTranslation::buildIsoTransfer(const UsbipCommand& c, uint32_t address) {
    const bool out = c.direction == 0;
    const uint32_t outLength = out ? static_cast<uint32_t>(c.outData.size()) : 0;
    // The descriptors that were read; the receive thread reads exactly
    // number_of_packets of them.
    const uint32_t n = static_cast<uint32_t>(
        std::min<size_t>(c.numberOfPackets, c.isoDescriptors.size() / UsbipCommand::ISO_DESCRIPTOR_SIZE));
    // The fixed part is 17 bytes, followed by 12 for each packet and then the OUT data. With 2
    // packets the entries start at 50 and the data at 50 + 24 = 74.
    MessageHeader* m =
        newRequest(MSG_ISO_TRANSFER, 17 + static_cast<uint32_t>(ISO_ENTRY_SIZE) * n + outLength, 0, c.seqnum, address);
    if (!m)
        return nullptr;
    uint8_t* b = m->bytes();
    putLe32(b + 33, endpointAddressOf(c.direction, c.ep));
    b[37] = transferFlagsValue(c.transferFlags);
    putLe32(b + 38, c.transferBufferLength);
    putLe32(b + 42, c.startFrame);
    putLe32(b + 46, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* descriptor = c.isoDescriptors.data() + i * UsbipCommand::ISO_DESCRIPTOR_SIZE;
        // Only the first 4 of an entry's 12 bytes are set; the other 8 stay zero, which is why
        // this message needs the zero-filled allocation.
        putLe32(b + 50 + ISO_ENTRY_SIZE * i, getBe32(descriptor + 4)); // its length
    }
    if (outLength)
        std::memcpy(b + 50 + ISO_ENTRY_SIZE * n, c.outData.data(), outLength);
    return m;
}

// Names an endpoint, not a request: the request id is 0 and the seqnum being unlinked is not sent.
MessageHeader* UsbipTranslation::buildUnlink(uint32_t address, uint32_t endpointAddress) {
    MessageHeader* m = newRequest(MSG_UNLINK, 4, 0, 0, address);
    if (m)
        putLe32(m->bytes() + 33, endpointAddress);
    return m;
}

// ---------------------------------------------------------------------------
// UP: the kernel's commands

bool UsbipTranslation::handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel) {
    // The result says whether the receive thread goes on. Of the paths below, only a failed write
    // of the SET_ADDRESS answer gives false; a request that cannot be forwarded leaves the stream
    // running for the next ones.
    switch (command.command) {
    case UsbipCommand::USBIP_CMD_SUBMIT:
        return translateCmdSubmitToSelvane(command, channel);
    case UsbipCommand::USBIP_CMD_UNLINK:
        return translateUnlinkSubmitToSelvane(command, channel);
    default:
        return true;
    }
}

bool UsbipTranslation::translateCmdSubmitToSelvane(UsbipCommand& command,
                                                   const std::shared_ptr<UsbipChannel>& channel) {
    // The lookup takes the kernel's devid as it came; the translation to a server address follows
    // in makePendingUrb. Bulk and interrupt endpoints share the default branch, and their type is
    // passed on because the server message carries it.
    const EndpointType type = driver.getEndpointType(command.devid, command.direction, command.ep);
    switch (type) {
    case EP_TYPE_CONTROL:
        return translateUSBIPCtrlRequestToSelvane(command, channel);
    case EP_TYPE_ISOCHRONOUS:
        return translateUSBIPIsoRequestToSelvane(command, channel);
    case EP_TYPE_UNKNOWN:
        // The kernel keeps the request until it unlinks it.
        wxLogInfo("Unknown endpoint type for device %u, ep %u", command.devid, command.ep);
        return true;
    default:
        return translateUSBIPBulkIntRequestToSelvane(command, channel, type);
    }
}

std::unique_ptr<PendingUrb> UsbipTranslation::makePendingUrb(const UsbipCommand& c, PendingUrb::Kind kind,
                                                             const std::shared_ptr<UsbipChannel>& channel) {
    auto urb = std::make_unique<PendingUrb>();
    urb->kind = kind;
    urb->command = c.command;
    urb->seqnum = c.seqnum;
    urb->devid = c.devid;
    uint32_t address = c.devid;
    // The call replaces address with the server's device address and returns the connection, so
    // device must be set after it. devid keeps the kernel's name, which the answer has to repeat.
    urb->connectionId = driver.decompressAddress(address);
    urb->device = address;
    urb->direction = c.direction;
    urb->ep = c.ep;
    urb->transferFlags = c.transferFlags;
    urb->transferBufferLength = c.transferBufferLength;
    urb->startFrame = c.startFrame;
    urb->numberOfPackets = c.numberOfPackets;
    urb->interval = c.interval;
    std::memcpy(urb->setup, c.setup, sizeof urb->setup);
    // Copied rather than moved: buildIsoTransfer reads the packet lengths from the command after
    // this record is made.
    if (kind == PendingUrb::Kind::Iso)
        urb->isoDescriptors = c.isoDescriptors;
    urb->channel = channel;
    return urb;
}

bool UsbipTranslation::recordAndForward(std::unique_ptr<PendingUrb> urb, MessageHeader* message) {
    if (!message) {
        wxLogError("Out of memory for the server request of usbip request %u", urb->seqnum);
        return true;
    }
    if (message->totalSize() > FrameHeader::MAX_SIZE) {
        // No frame to a server holds it: sent, it would end the connection's
        // send thread and leave every device of the server waiting. The
        // kernel hears at once that the request failed.
        wxLogError("Refusing usbip request %u: its %lu bytes do not fit in one message to the server", urb->seqnum,
                   static_cast<unsigned long>(message->totalSize()));
        // The message never reaches handleDriverRxMsg on this path, so it is released here. No
        // record has been filed yet either, so the refusal is the request's only answer.
        MessageHeader::release(message);
        refuseToKernel(*urb, STATUS_TOO_LARGE);
        return true;
    }
    // Taken out first, since urb is empty once it has been moved into the table.
    const uint16_t connectionId = urb->connectionId;
    {
        // Recorded before it goes out, so that a reply that comes at once
        // finds it; a repeated seqnum of the same device replaces the older
        // record.
        std::lock_guard<std::mutex> lock(pendingMutex);
        pending[Key(connectionId, urb->device, urb->seqnum, 0)] = std::move(urb);
    }
    // Called with pendingMutex released: this thread may end up writing to the server itself, and
    // a reply arriving meanwhile needs the mutex to find its record.
    driver.handleDriverRxMsg(message, connectionId);
    return true;
}

// Answers a request that was never sent, from its record alone. Words not set here stay zero,
// among them the actual length at 24, so the kernel expects no data after the header.
void UsbipTranslation::refuseToKernel(const PendingUrb& urb, int32_t status) {
    uint8_t h[UsbipCommand::HEADER_SIZE] = {};
    putBe32(h + 0, UsbipCommand::USBIP_RET_SUBMIT);
    putBe32(h + 4, urb.seqnum);
    putBe32(h + 8, urb.devid);
    putBe32(h + 12, urb.direction);
    putBe32(h + 16, urb.ep);
    putBe32(h + 20, static_cast<uint32_t>(status));
    // Nothing moved; every packet of an isochronous request failed.
    std::vector<uint8_t> descriptors;
    if (urb.kind == PendingUrb::Kind::Iso) {
        // Works on a copy and keeps each packet's offset and length words as the kernel sent them;
        // only the actual length at 8 and the status at 12 change.
        descriptors = urb.isoDescriptors;
        const size_t n = descriptors.size() / UsbipCommand::ISO_DESCRIPTOR_SIZE;
        for (size_t i = 0; i < n; ++i) {
            putBe32(descriptors.data() + i * UsbipCommand::ISO_DESCRIPTOR_SIZE + 8, 0);
            putBe32(descriptors.data() + i * UsbipCommand::ISO_DESCRIPTOR_SIZE + 12, static_cast<uint32_t>(status));
        }
        // The packet count and the error count are equal because every packet failed: 3 packets
        // give 3 and 3.
        putBe32(h + 32, static_cast<uint32_t>(n));
        putBe32(h + 36, static_cast<uint32_t>(n));
    }
    iovec parts[2] = {{h, sizeof h}, {descriptors.data(), descriptors.size()}};
    UsbipChannel& channel = *urb.channel;
    std::lock_guard<std::mutex> lock(channel.writeMutex);
    int error = 0;
    // The header and descriptors go out as one write under the lock. A failure is only logged, and
    // the receive thread is left to find the end of the stream by its own read.
    const size_t written = channel.writeAll(parts, descriptors.empty() ? 1 : 2, error);
    if (written < sizeof h + descriptors.size())
        logWriteFailure(BULK_INT_CTL_TEXTS.headerFailed, BULK_INT_CTL_TEXTS.headerPartial, written, error);
}

bool UsbipTranslation::translateUSBIPCtrlRequestToSelvane(UsbipCommand& command,
                                                          const std::shared_ptr<UsbipChannel>& channel) {
    const uint8_t requestType = command.setup[0];
    const uint8_t request = command.setup[1];
    const uint16_t value = static_cast<uint16_t>(command.setup[2] | command.setup[3] << 8);

    // 0x02 is a standard request to an endpoint, 1 is CLEAR_FEATURE and value 0 is ENDPOINT_HALT.
    // Any other feature or recipient goes on as a plain control transfer.
    if (requestType == 0x02 && request == 1 && value == 0) {
        // CLEAR_FEATURE(ENDPOINT_HALT): the server clears the halt itself.
        auto urb = makePendingUrb(command, PendingUrb::Kind::ClearHalt, channel);
        MessageHeader* message = buildClearHalt(command, urb->device);
        return recordAndForward(std::move(urb), message);
    }
    if (requestType == 0x00 && request == 5) {
        // SET_ADDRESS is the local host's business: answered at once.
        uint8_t header[UsbipCommand::HEADER_SIZE];
        // Starting from the received header keeps the seqnum, devid, direction and endpoint by
        // which the kernel knows the request. Only the command and the status word are replaced.
        // No record is made, as nothing goes to the server.
        std::memcpy(header, command.rawHeader, sizeof header);
        putBe32(header + 0, UsbipCommand::USBIP_RET_SUBMIT);
        putBe32(header + 20, 0);
        int error = 0;
        const size_t written = writeHeader(*channel, header, error);
        if (written == sizeof header)
            return true;
        if (error != 0 && written == 0)
            wxLogError("Sending manual ret_submit for SET_ADDRESS, error %lu (%s)", static_cast<unsigned long>(error),
                       strerror(error));
        else
            wxLogError("Sending entire manual ret_submit for SET_ADDRESS, error %lu (%s)",
                       static_cast<unsigned long>(error), strerror(error));
        // The kernel's stream no longer takes data, so the receive thread is told to end.
        return false;
    }
    auto urb = makePendingUrb(command, PendingUrb::Kind::Control, channel);
    // Addressed with urb->device, the server's address, because command.devid still holds the
    // kernel's name. The message must be built before urb is moved away.
    MessageHeader* message = buildCtrlTransfer(command, urb->device);
    return recordAndForward(std::move(urb), message);
}

bool UsbipTranslation::translateUSBIPBulkIntRequestToSelvane(UsbipCommand& command,
                                                             const std::shared_ptr<UsbipChannel>& channel,
                                                             EndpointType type) {
    auto urb = makePendingUrb(command, PendingUrb::Kind::BulkInt, channel);
    MessageHeader* message = buildBulkIntTransfer(command, urb->device, type);
    return recordAndForward(std::move(urb), message);
}

bool UsbipTranslation::translateUSBIPIsoRequestToSelvane(UsbipCommand& command,
                                                         const std::shared_ptr<UsbipChannel>& channel) {
    auto urb = makePendingUrb(command, PendingUrb::Kind::Iso, channel);
    // The reply is read against the packets that went out.
    urb->numberOfPackets = static_cast<uint32_t>(urb->isoDescriptors.size() / UsbipCommand::ISO_DESCRIPTOR_SIZE);
    // Cuts off a descriptor that is not whole: 40 bytes give 2 packets and are cut to 32.
    // composeRetSubmit relies on the count and the bytes agreeing.
    urb->isoDescriptors.resize(size_t(urb->numberOfPackets) * UsbipCommand::ISO_DESCRIPTOR_SIZE);
    MessageHeader* message = buildIsoTransfer(command, urb->device);
    return recordAndForward(std::move(urb), message);
}

bool UsbipTranslation::translateUnlinkSubmitToSelvane(UsbipCommand& command,
                                                      const std::shared_ptr<UsbipChannel>& channel) {
    uint32_t address = command.devid;
    const uint16_t connectionId = driver.decompressAddress(address);
    // Finding and removing happen under one lock, so either this unlink or the server's reply gets
    // the record. Once it is taken here, a late reply finds nothing and is dropped instead of
    // answering a request the kernel has given up.
    std::unique_ptr<PendingUrb> urb = takePendingUrb(Key(connectionId, address, command.unlinkSeqnum, 0));
    if (!urb)
        return true; // its reply has gone back already, or it never went out
    const uint32_t direction = urb->direction;
    const uint32_t ep = urb->ep;
    urb.reset();

    // The endpoint comes from the record, since the lookup key holds only the device and seqnum.
    // The kernel is answered below without waiting for the server.
    driver.handleDriverRxMsg(buildUnlink(address, endpointAddressOf(direction, ep)), connectionId);

    uint8_t header[UsbipCommand::HEADER_SIZE] = {};
    putBe32(header + 0, UsbipCommand::USBIP_RET_UNLINK);
    // The seqnum is the unlink command's own, not that of the request it cancels: the kernel
    // matches RET_UNLINK to the unlink it sent.
    putBe32(header + 4, command.seqnum);
    putBe32(header + 8, command.devid);
    putBe32(header + 12, direction);
    putBe32(header + 16, ep);
    putBe32(header + 20, static_cast<uint32_t>(STATUS_UNLINKED));
    int error = 0;
    const size_t written = writeHeader(*channel, header, error);
    if (written < sizeof header)
        logWriteFailure("Send manual RET_UNLINK to vhci_hcd (second) failed, error %lu (%s)",
                        "Partial manual RET_UNLINK sent to vhci_hcd, error %lu (%s)", written, error);
    return true;
}

// Locks the channel for this one header, so a caller must not already hold writeMutex, which is
// not recursive. Replies of several parts take the lock themselves and call writeAll directly.
size_t UsbipTranslation::writeHeader(UsbipChannel& channel, const uint8_t* header, int& error) {
    std::lock_guard<std::mutex> lock(channel.writeMutex);
    return channel.writeAll(header, UsbipCommand::HEADER_SIZE, error);
}

// ---------------------------------------------------------------------------
// The pending requests

std::unique_ptr<PendingUrb> UsbipTranslation::takePendingUrb(const Key& key) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    auto it = pending.find(key);
    if (it == pending.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the record with its table entry.
    // The caller then owns it and can use it without the lock.
    std::unique_ptr<PendingUrb> urb = std::move(it->second);
    pending.erase(it);
    return urb;
}

// Drops every pending request of one stream, compared by pointer, so that replies still to come
// find no record. Nothing is written to the kernel for them. The records are gathered first
// because each holds a share of the channel, and the last share closes the socket.
void UsbipTranslation::retireChannel(const UsbipChannel* channel) {
    std::vector<std::unique_ptr<PendingUrb>> retired;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second->channel.get() == channel) {
                retired.push_back(std::move(it->second));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The records, and with the last of them the channel, go here, outside
    // the lock.
}

size_t UsbipTranslation::getNumPendingUrbs() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return pending.size();
}

// ---------------------------------------------------------------------------
// DOWN: the server's replies

bool UsbipTranslation::composeRetSubmit(const PendingUrb& urb, const MessageHeader* message, RetSubmit& out) {
    // Fills out without touching the stream or the record. False means that the reply's type does
    // not fit the request: isochronous and other requests are told apart, and unknown types are
    // rejected. A reply that fits but is too short still gives an answer, with a protocol error as
    // its status.
    const uint8_t* b = message->bytes();
    const size_t total = message->totalSize();
    const bool iso = urb.kind == PendingUrb::Kind::Iso;
    int32_t status = 0;
    uint32_t actual = 0;
    uint32_t startFrame = 0, errorCount = 0, packets = 0;
    out.data = nullptr;
    out.dataLength = 0;
    out.isoDescriptors.clear();

    switch (message->type) {
    case MSG_CTRL_TRANSFER_ACK:
    case MSG_BULK_INT_TRANSFER_ACK: {
        if (iso)
            return false;
        const bool control = message->type == MSG_CTRL_TRANSFER_ACK;
        // Data follow 16 fixed payload bytes in a control reply (33 + 16 = 49) and 4 in a bulk or
        // interrupt reply (33 + 4 = 37).
        const size_t dataAt = control ? 49 : 37;
        if (total < dataAt) {
            status = STATUS_PROTOCOL_ERROR;
            break;
        }
        if (control) {
            status = static_cast<int32_t>(getLe32(b + 41));
            actual = getLe32(b + 45);
        } else {
            // One signed word holds both results: -32 means status -32 with nothing moved, 512
            // means status 0 with 512 bytes moved.
            const int32_t r = static_cast<int32_t>(getLe32(b + 33));
            status = r <= 0 ? r : 0;
            actual = r > 0 ? static_cast<uint32_t>(r) : 0;
        }
        if (actual > urb.transferBufferLength) {
            // Never more than the kernel's buffer holds: the rest is cut off,
            // as a host controller reports babble.
            actual = urb.transferBufferLength;
            // An error that the server reported itself is kept; only a success turns into an
            // overflow. With a 64-byte buffer, a count of 100 becomes 64.
            if (status == 0)
                status = STATUS_OVERFLOW;
        }
        // For OUT the count alone goes back. For IN the data must really be in the message; the
        // subtraction cannot wrap, as total was checked against dataAt above.
        if (urb.isIn() && actual != 0) {
            if (total - dataAt < actual) {
                status = STATUS_PROTOCOL_ERROR;
                actual = 0;
            } else {
                // Points into the server's message, not at a copy, so the message must outlive the
                // write of the reply.
                out.data = b + dataAt;
                out.dataLength = actual;
            }
        }
        break;
    }
    case MSG_CLEAR_HALT_ACK:
        if (iso)
            return false;
        status = total < 37 ? STATUS_PROTOCOL_ERROR : static_cast<int32_t>(getLe32(b + 33));
        break;
    case MSG_ISO_ACK: {
        if (!iso)
            return false;
        const uint32_t n = urb.numberOfPackets;
        packets = n;
        // The entries start at 45 with 12 bytes each, so 2 packets put the data at 45 + 24 = 69.
        // The count is the record's own, never one read from the reply.
        const size_t dataAt = 45 + ISO_ENTRY_SIZE * size_t(n);
        out.isoDescriptors.assign(urb.isoDescriptors.begin(), urb.isoDescriptors.end());
        out.isoDescriptors.resize(size_t(n) * UsbipCommand::ISO_DESCRIPTOR_SIZE);
        bool sound = total >= dataAt;
        if (total >= 45) {
            errorCount = getLe32(b + 37);
            startFrame = getLe32(b + 41);
        }
        // A negative value fails the whole request: every packet's length is then taken as 0,
        // while its own status is still copied. The word is read only if the message is long
        // enough.
        const int32_t s = sound ? static_cast<int32_t>(getLe32(b + 33)) : 0;
        // 64 bits wide, because 32-bit packet lengths added up could wrap and slip under the
        // buffer check below.
        uint64_t sum = 0;
        for (uint32_t i = 0; sound && i < n; ++i) {
            uint8_t* d = out.isoDescriptors.data() + i * UsbipCommand::ISO_DESCRIPTOR_SIZE;
            const uint32_t packetActual = s < 0 ? 0 : getLe32(b + 49 + ISO_ENTRY_SIZE * i);
            // A packet holds no more than the kernel asked of it.
            if (packetActual > getBe32(d + 4))
                sound = false;
            putBe32(d + 8, packetActual);
            // Entry i has its actual length at 49 + 12 * i and its status at 53 + 12 * i, so
            // packet 1 is read at 61 and 65. The words change from little-endian to the stream's
            // big-endian order.
            putBe32(d + 12, getLe32(b + 53 + ISO_ENTRY_SIZE * i));
            sum += packetActual;
        }
        // The sum must fit the kernel's buffer and, for IN, the bytes that follow the entries.
        // sound already implies total >= dataAt, so the subtraction cannot wrap.
        if (sound && (sum > urb.transferBufferLength || (urb.isIn() && sum > total - dataAt)))
            sound = false;
        if (!sound) {
            // The kernel checks that the packets add up to the actual length:
            // every packet reports the failure and nothing arrived.
            status = STATUS_PROTOCOL_ERROR;
            actual = 0;
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* d = out.isoDescriptors.data() + i * UsbipCommand::ISO_DESCRIPTOR_SIZE;
                putBe32(d + 8, 0);
                putBe32(d + 12, static_cast<uint32_t>(STATUS_PROTOCOL_ERROR));
            }
            break;
        }
        status = s <= 0 ? s : 0;
        // Nothing is lost in the cast: the sum was found to be no larger than the 32-bit transfer
        // length.
        actual = static_cast<uint32_t>(sum);
        if (urb.isIn() && actual != 0) {
            out.data = b + dataAt;
            out.dataLength = actual;
        }
        break;
    }
    default:
        return false;
    }

    uint8_t* h = out.header;
    // Reached by every accepted reply, the malformed ones included. Clearing first leaves the last
    // 8 header bytes, which no field below fills, at zero.
    std::memset(h, 0, sizeof out.header);
    putBe32(h + 0, UsbipCommand::USBIP_RET_SUBMIT);
    putBe32(h + 4, urb.seqnum);
    putBe32(h + 8, urb.devid);
    putBe32(h + 12, urb.direction);
    putBe32(h + 16, urb.ep);
    putBe32(h + 20, static_cast<uint32_t>(status));
    putBe32(h + 24, actual);
    putBe32(h + 28, startFrame);
    putBe32(h + 32, packets);
    putBe32(h + 36, errorCount);
    out.status = status;
    out.actualLength = actual;
    return true;
}

void UsbipTranslation::translateToUSBIP(MessageHeader* message, uint16_t connectionId) {
    if (!message)
        return;
    // Copied out of the packed header before they make the key.
    const uint32_t address = message->address;
    const uint32_t requestIdLow = message->requestIdLow;
    const uint32_t requestIdHigh = message->requestIdHigh;
    // The address and ids come from the server, so a reply counts only if they match a request in
    // flight on the same connection. Taking the record also means that a second reply with the
    // same id finds nothing.
    std::unique_ptr<PendingUrb> urb = takePendingUrb(Key(connectionId, address, requestIdLow, requestIdHigh));
    if (!urb)
        return; // unlinked, an early answer, or a reply nobody waits for

    RetSubmit reply;
    if (!composeRetSubmit(*urb, message, reply)) {
        wxLogError("Unexpected msg->type %u response to usbip request", unsigned(message->type));
        return;
    }
    const uint8_t* setup = urb->setup;
    // SET_CONFIGURATION that the server accepted: request 9 to the device, with index and length
    // zero. Setup bytes 00 09 01 00 00 00 00 00 select configuration 1. The driver is told before
    // the reply is written, so whatever the kernel sends on seeing the success comes after the
    // change.
    if (message->type == MSG_CTRL_TRANSFER_ACK && reply.status == 0 && setup[0] == 0x00 && setup[1] == 9 &&
        setup[4] == 0 && setup[5] == 0 && setup[6] == 0 && setup[7] == 0)
        driver.setActiveConfiguration(urb->device, urb->connectionId, setup[2] | setup[3] << 8);
    writeRetSubmit(*urb, message, reply);
}

bool UsbipTranslation::writeRetSubmit(const PendingUrb& urb, const MessageHeader* message, const RetSubmit& reply) {
    const ReplyTexts& texts = message->type == MSG_CLEAR_HALT_ACK ? CLEAR_HALT_TEXTS
                              : message->type == MSG_ISO_ACK      ? ISO_TEXTS
                                                                  : BULK_INT_CTL_TEXTS;
    UsbipChannel& channel = *urb.channel;
    // Held until the last part is out: an isochronous reply takes up to three writes, and another
    // thread's reply between them would break the stream's framing.
    std::lock_guard<std::mutex> lock(channel.writeMutex);
    int error = 0;
    if (message->type != MSG_ISO_ACK) {
        // Header and data in one write: the kernel's reader wakes once for
        // the whole reply.
        iovec parts[2] = {{const_cast<uint8_t*>(reply.header), sizeof reply.header},
                          {const_cast<uint8_t*>(reply.data), reply.dataLength}};
        // The second part is left out when there is no data. The casts above are needed because
        // iovec has no const form; writeAll moves the parts along but only reads the bytes.
        const size_t written = channel.writeAll(parts, reply.dataLength ? 2 : 1, error);
        if (written < sizeof reply.header) {
            logWriteFailure(texts.headerFailed, texts.headerPartial, written, error);
            return false;
        }
        if (written < sizeof reply.header + reply.dataLength) {
            // Subtracting the header makes the count that of the data alone: 48 bytes written of
            // 148 means that no data went out, so the failed text is chosen, not the partial one.
            logWriteFailure(texts.dataFailed, texts.dataPartial, written - sizeof reply.header, error);
            return false;
        }
        return true;
    }
    size_t written = channel.writeAll(reply.header, sizeof reply.header, error);
    if (written < sizeof reply.header) {
        logWriteFailure(texts.headerFailed, texts.headerPartial, written, error);
        return false;
    }
    bool whole = true;
    if (reply.dataLength) {
        written = channel.writeAll(reply.data, reply.dataLength, error);
        if (written < reply.dataLength) {
            logWriteFailure(texts.dataFailed, texts.dataPartial, written, error);
            if (message->type != MSG_ISO_ACK)
                return false;
            whole = false; // the descriptors go all the same
        }
    }
    // Descriptors come last, after any data, which is the order USB/IP uses for isochronous
    // replies. OUT replies have them too, since they carry the result of each packet.
    if (!reply.isoDescriptors.empty()) {
        written = channel.writeAll(reply.isoDescriptors.data(), reply.isoDescriptors.size(), error);
        if (written < reply.isoDescriptors.size()) {
            logWriteFailure("Send RET_SUBMIT (ISO_ACK packets) to vhci_hcd failed, error %lu (%s)",
                            "Partial RET_SUBMIT (ISO_ACK packets) sent to vhci_hcd, error %lu (%s)", written, error);
            return false;
        }
    }
    return whole;
}
