/*
 * Turns hub messages into calls on simulated USB devices and packs the results into replies at
 * fixed byte offsets. Once install has registered the handlers, use and password requests are
 * judged against the refusal, owner and protection maps, and bind then records the session as
 * owner, answers it and announces the device. A stop-using request or the end of a session leads
 * to release, which undoes that. Transfer requests take a separate path through answer, which
 * looks up the device and calls it. The maps share one non-recursive mutex, which is let go before
 * a reply is sent or a hub record is changed.
 */
#include "SimUsbService.h"

#include "HubMessageType.h"
#include "HubServerMessages.h"
#include "HubSession.h"
#include "SimBulkCheckDevice.h"
#include "SimHub.h"
#include "SimInterruptDevice.h"

#include <mbedtls/md5.h>

namespace {

// Message types of the transfers (numbered as on the wire).
constexpr uint8_t CTRL_TRANSFER = 13, CTRL_TRANSFER_ACK = 14, BULK_INT_TRANSFER = 18, BULK_INT_TRANSFER_ACK = 19,
                  CLEAR_HALT = 26, CLEAR_HALT_ACK = 27, UNLINK = 30, UNLINK_ACK = 31, ISO_TRANSFER = 36,
                  ISO_ACK = 37, ISO_ACK_V2 = 76, ISO_TRANSFER_V2 = 77;

// Isochronous requests: 33 endpoint address, 37 flags, 38 buffer length,
// 42 start frame, 46 packet count, 50 the 12-byte packet entries (length
// first), then the OUT data. Replies: 33 status (the compact form: the
// number of data bytes), 37 error count, 41 start frame, 45 the entries
// (size, actual length, status), then the IN data back to back.
constexpr size_t ISO_REQUEST_ENTRIES = 50, ISO_REPLY_ENTRIES = 45, ISO_ENTRY = 12;
// Checked before the count is multiplied by ISO_ENTRY, so the size computed from a request stays
// small: at most 50 + 12 * 65535 = 786470 bytes.
constexpr uint32_t ISO_MAX_PACKETS = 65535;

// Negative Linux error numbers, like the device's own STALL: EPROTO for a request too short for
// its layout, ENODEV for an address without a device.
constexpr int32_t PROTOCOL_ERROR = -71;
constexpr int32_t NO_DEVICE = -19;

// A reply carrying the request's header words (parameter, context, request
// id, device address) with its own type and payload length.
HubMessage replyTo(const HubMessage& request, uint8_t type, uint32_t payloadLength) {
    // The constructor sets type and length; the loop copies only the words from OFF_PARAM up to
    // OFF_LENGTH, so both survive while the client can still match the reply to its request.
    HubMessage reply(type, payloadLength);
    for (size_t i = HubWire::OFF_PARAM; i < HubWire::OFF_LENGTH && i < request.bytes.size(); ++i)
        reply.bytes[i] = request.bytes[i];
    return reply;
}

// The bytes from an offset to the end of the message. An offset at or past the end gives an empty
// vector, which is the normal case for a transfer without OUT data; without the check the iterator
// would run past the end.
std::vector<uint8_t> tail(const HubMessage& m, size_t from) {
    if (from >= m.bytes.size())
        return {};
    return std::vector<uint8_t>(m.bytes.begin() + static_cast<long>(from), m.bytes.end());
}

// The lower-case hexadecimal MD5 digest of a text, as clients send it.
std::string md5Hex(const std::string& text) {
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // High half of the byte first, always two digits: 0x0a becomes "0a", so the text is 32
    // characters long and can be compared directly with what the client sends.
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace

// A second device at the same address replaces the first. Owners, refusals and protections are
// kept by address in their own maps and are not touched.
void SimUsbService::addDevice(uint32_t address, std::shared_ptr<SimUsbDevice> dev) {
    std::lock_guard<std::mutex> lock(mutex);
    devices[address] = std::move(dev);
}

void SimUsbService::addStandardDevices() {
    addDevice(INTERRUPT_DEVICE_ADDRESS, std::make_shared<SimInterruptDevice>());
    addDevice(BULK_DEVICE_ADDRESS, std::make_shared<SimBulkCheckDevice>());
}

// Hands out a shared pointer, null for an unknown address. The caller can use the device after the
// service lock is released, and it stays alive even if addDevice replaces it meanwhile.
std::shared_ptr<SimUsbDevice> SimUsbService::device(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : it->second;
}

// Records come in ascending address order, as the map keeps them, and start out as present and
// unused; bind and release later change the hub's records, not these.
std::vector<SimDevice> SimUsbService::deviceRecords() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimDevice> out;
    for (const auto& entry : devices) {
        SimDevice d;
        d.address = entry.first;
        d.idVendor = entry.second->idVendor();
        d.idProduct = entry.second->idProduct();
        d.vendor = entry.second->manufacturerName();
        d.product = entry.second->productName();
        d.state = 1; // present
        // The USB class code for vendor-specific interfaces.
        d.firstInterfaceClass = 0xff;
        d.deviceSerial = "SIMUSB-" + std::to_string(entry.first);
        out.push_back(d);
    }
    return out;
}

void SimUsbService::install(SimHub& target) {
    // The member is what bind and release use to reach the hub's records. While it is null they
    // still track owners but announce nothing.
    hub = &target;
    SimHub& hub = target;
    hub.setHandler(HUB_USE_DEVICE, [this](HubSession& s, const HubMessage& m) { handleUse(s, m); });
    hub.setHandler(HUB_DEVICE_PASSWORD, [this](HubSession& s, const HubMessage& m) { handlePassword(s, m); });
    hub.setHandler(HUB_STOP_USING_DEVICE, [this](HubSession& s, const HubMessage& m) { handleStopUsing(s, m); });
    hub.setSessionEndedHandler([this](HubSession& s) { handleSessionEnded(s); });
    // All transfer types share one handler, and answer tells them apart. Its default case is
    // UNLINK, so a type added here also needs its own case there or it would be answered as an
    // unlink. When answer returns false, nothing is sent.
    for (uint8_t type : {CTRL_TRANSFER, BULK_INT_TRANSFER, CLEAR_HALT, UNLINK, ISO_TRANSFER, ISO_TRANSFER_V2})
        hub.setHandler(type, [this](HubSession& s, const HubMessage& m) {
            HubMessage reply;
            if (answer(m, reply))
                s.send(reply);
        });
}

// A null device gives the short refusal with only the 4-byte status. Otherwise the reply has a
// fixed layout in which the name follows the whole configuration area, however short the
// descriptors are.
HubMessage SimUsbService::bindAck(uint32_t address, const SimUsbDevice* dev) {
    if (!dev) {
        HubMessage refused(HUB_DEVICE_BIND_ACK, 4);
        refused.setAddress(address);
        HubWire::put32(refused.bytes, 33, 0); // not bound
        return refused;
    }
    const std::string name = dev->productName();
    // The offsets count from the start of the message, so the header is taken off to get the
    // payload length. The name starts at 38 + 18 + 65535 = 65591 and its terminating zero adds one
    // byte.
    HubMessage m(HUB_DEVICE_BIND_ACK, static_cast<uint32_t>(BIND_NAME_OFFSET + name.size() + 1 - HubWire::HEADER_SIZE));
    m.setAddress(address);
    HubWire::put32(m.bytes, 33, 1); // bound to this client
    HubWire::put8(m.bytes, BIND_SPEED_OFFSET, dev->speed());
    const std::vector<uint8_t> device = dev->deviceDescriptor();
    const std::vector<uint8_t> configuration = dev->configurationDescriptors();
    HubWire::putBytes(m.bytes, BIND_DESCRIPTORS_OFFSET, device.data(), device.size());
    // The configuration set follows the 18-byte device descriptor directly, at 38 + 18 = 56. It
    // must fit in the 65535-byte area, because the name is written right behind that area.
    HubWire::putBytes(m.bytes, BIND_DESCRIPTORS_OFFSET + 18, configuration.data(), configuration.size());
    HubWire::putBytes(m.bytes, BIND_NAME_OFFSET, name.c_str(), name.size() + 1);
    return m;
}

// Only the digest is kept, since that is what a password request carries. A second call for the
// address replaces the first.
void SimUsbService::setPassword(uint32_t address, const std::string& password, bool userNameAllowed) {
    std::lock_guard<std::mutex> lock(mutex);
    protections[address] = Protection{md5Hex(password), userNameAllowed};
}

// Replaces an earlier refusal of the address, including what was left of its count. A count of 0
// refuses nothing.
void SimUsbService::refuseUse(uint32_t address, int32_t status, int count) {
    std::lock_guard<std::mutex> lock(mutex);
    refusals[address] = Refusal{status, count};
}

int SimUsbService::useRequests(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = useCounts.find(address);
    return it == useCounts.end() ? 0 : it->second;
}

int SimUsbService::owner(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = owners.find(address);
    return it == owners.end() ? -1 : it->second;
}

// The checks run in order: a refusal set on purpose comes first, then use by another session, then
// the password. The session that already owns the device passes the second check but still meets
// the third. Requests for an unknown address are answered before they are counted.
void SimUsbService::handleUse(HubSession& session, const HubMessage& request) {
    const uint32_t address = request.address();
    const std::shared_ptr<SimUsbDevice> dev = device(address);
    if (!dev) {
        session.send(bindAck(address, nullptr));
        return;
    }
    int32_t status = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++useCounts[address];
        auto refusal = refusals.find(address);
        auto owner = owners.find(address);
        auto protection = protections.find(address);
        if (refusal != refusals.end() && refusal->second.count != 0) {
            status = refusal->second.status;
            // A negative count is never lowered and so refuses for good. With a count of 2, two
            // requests are refused (2 to 1 to 0) and the third goes on to the other checks.
            if (refusal->second.count > 0)
                --refusal->second.count;
        } else if (owner != owners.end() && owner->second != session.id()) {
            status = BIND_FAILED;
        } else if (protection != protections.end()) {
            status = protection->second.userNameAllowed ? BIND_NEEDS_PASSWORD_AND_USER : BIND_NEEDS_PASSWORD;
        }
    }
    // Outside the locked block because bind takes the same mutex, and locking it twice in one
    // thread would deadlock.
    if (status != 0)
        session.send(HubServerMessages::deviceBindAck(address, status));
    else
        bind(session, address, dev);
}

void SimUsbService::handlePassword(HubSession& session, const HubMessage& request) {
    // 33: the 32 hexadecimal digits of the password's digest, then an
    // optional user name.
    const uint32_t address = request.address();
    const std::shared_ptr<SimUsbDevice> dev = device(address);
    if (!dev) {
        session.send(bindAck(address, nullptr));
        return;
    }
    // Takes at most 32 characters and never more than the payload holds. A shorter digest simply
    // fails the comparison, which is exact, so upper-case digits do not match either.
    const std::string digest(reinterpret_cast<const char*>(request.payload()),
                             request.length() < 32 ? request.length() : 32);
    int32_t status = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Password requests count as use requests too, but refusals set with refuseUse are not
        // consulted here. A device without a protection is bound whatever digest arrives.
        ++useCounts[address];
        auto owner = owners.find(address);
        auto protection = protections.find(address);
        if (owner != owners.end() && owner->second != session.id())
            status = BIND_FAILED;
        else if (protection != protections.end() && protection->second.digestHex != digest)
            status = protection->second.userNameAllowed ? BIND_NEEDS_PASSWORD_AND_USER : BIND_NEEDS_PASSWORD;
    }
    if (status != 0)
        session.send(HubServerMessages::deviceBindAck(address, status));
    else
        bind(session, address, dev);
}

// Callers have already made their checks and must not hold the mutex. The owner is recorded before
// the acknowledgement goes out, so a request the client sends on receiving it already finds the
// session as owner.
void SimUsbService::bind(HubSession& session, uint32_t address, const std::shared_ptr<SimUsbDevice>& dev) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        owners[address] = session.id();
    }
    session.send(bindAck(address, dev.get()));
    if (!hub)
        return;
    const std::string user = session.loginUser(), host = session.loginHost();
    hub->withDevice(address, [&](SimDevice& d) {
        d.state = 3; // present and in use
        d.boundConnectionUUID = session.connectionUuid();
        d.boundConnectionIp = session.peerIpv4();
        d.clientId = user;
        d.boundClientHostname = host;
    });
    // Comes after the record is changed, so that the announcement shows the new user.
    hub->announceDevice(address);
}

// Does not check who owns the device; both callers do that first. It must clear every record field
// that bind fills, or the announced record would still name the old user.
void SimUsbService::release(uint32_t address) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        owners.erase(address);
    }
    if (!hub)
        return;
    hub->withDevice(address, [](SimDevice& d) {
        d.state = 1;
        d.boundConnectionUUID = {};
        d.boundConnectionIp = {};
        d.clientId.clear();
        d.boundClientHostname.clear();
    });
    hub->announceDevice(address);
}

void SimUsbService::handleStopUsing(HubSession& session, const HubMessage& request) {
    const uint32_t address = request.address();
    // Acknowledged with status 0 whether or not the session owns the device; only the owner's
    // request goes on to release it.
    session.send(HubServerMessages::deviceUnbindAck(address, 0));
    if (owner(address) == session.id())
        release(address);
}

void SimUsbService::handleSessionEnded(HubSession& session) {
    // The addresses are collected first because release locks the same mutex and erases from
    // owners, which must not happen while the loop walks that map.
    std::vector<uint32_t> held;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : owners)
            if (entry.second == session.id())
                held.push_back(entry.first);
    }
    for (uint32_t address : held)
        release(address);
}

HubMessage SimUsbService::answerIso(const HubMessage& request, SimUsbDevice* dev) {
    // The first form (hubs up to 3.7) is answered in the first form; the
    // second in the compact form of newer hubs: only the bytes the packets
    // carry follow the entries, and an OUT transfer's reply has none, its
    // actual lengths telling what the device took.
    const bool compact = request.type() == ISO_TRANSFER_V2;
    SimUsbDevice::IsoResult r;
    uint32_t startFrame = 0;
    std::vector<uint32_t> lengths;
    uint8_t endpoint = 0;
    const size_t size = request.size();
    // The count occupies bytes 46 to 49, so it is read only when the fixed part is complete.
    const uint32_t count = size >= ISO_REQUEST_ENTRIES ? request.u32(46) : 0;
    // The entries must be there in full: a request with 2 packets needs at least 50 + 2 * 12 = 74
    // bytes. On failure lengths stays empty and the reply carries no entries.
    if (size < ISO_REQUEST_ENTRIES || count > ISO_MAX_PACKETS || size < ISO_REQUEST_ENTRIES + ISO_ENTRY * count) {
        r.status = PROTOCOL_ERROR;
    } else {
        endpoint = static_cast<uint8_t>(request.u32(33));
        startFrame = request.u32(42);
        for (uint32_t i = 0; i < count; ++i)
            lengths.push_back(request.u32(ISO_REQUEST_ENTRIES + ISO_ENTRY * i));
        // For an IN endpoint anything behind the entries is ignored; for OUT it is the packets'
        // data, back to back.
        const std::vector<uint8_t> out = (endpoint & 0x80) ? std::vector<uint8_t>()
                                                            : tail(request, ISO_REQUEST_ENTRIES + ISO_ENTRY * count);
        if (dev)
            r = dev->isoTransfer(endpoint, lengths, out);
        else
            r.status = NO_DEVICE;
    }
    // Gives one result for each requested packet, whatever the device returned. Added ones have
    // actual length 0 and status 0, so the loop over lengths below can index packets freely.
    r.packets.resize(lengths.size());
    std::vector<uint8_t> data;
    uint32_t errors = 0;
    for (const SimUsbDevice::IsoPacket& p : r.packets) {
        data.insert(data.end(), p.data.begin(), p.data.end());
        if (p.status != 0)
            ++errors;
    }
    const uint32_t entries = static_cast<uint32_t>(ISO_ENTRY * lengths.size());
    // The 12 bytes are the three words at 33, 37 and 41. Two IN packets carrying 3 and 5 bytes
    // give a payload of 12 + 24 + 8 = 44, with the data starting at offset 45 + 24 = 69.
    HubMessage reply = replyTo(request, compact ? ISO_ACK_V2 : ISO_ACK, 12 + entries + uint32_t(data.size()));
    HubWire::put32(reply.bytes, 33, compact ? uint32_t(data.size()) : static_cast<uint32_t>(r.status));
    HubWire::put32(reply.bytes, 37, errors);
    HubWire::put32(reply.bytes, 41, startFrame);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const SimUsbDevice::IsoPacket& p = r.packets[i];
        // The entry repeats the requested length; what was really moved stands in the next word.
        HubWire::put32(reply.bytes, ISO_REPLY_ENTRIES + ISO_ENTRY * i, lengths[i]);
        HubWire::put32(reply.bytes, ISO_REPLY_ENTRIES + ISO_ENTRY * i + 4, p.actual);
        HubWire::put32(reply.bytes, ISO_REPLY_ENTRIES + ISO_ENTRY * i + 8, static_cast<uint32_t>(p.status));
    }
    if (!data.empty())
        HubWire::putBytes(reply.bytes, ISO_REPLY_ENTRIES + entries, data.data(), data.size());
    return reply;
}

bool SimUsbService::answer(const HubMessage& request, HubMessage& reply) {
    // May be null. Each transfer case then answers with NO_DEVICE, while an unlink is acknowledged
    // without needing a device.
    const std::shared_ptr<SimUsbDevice> dev = device(request.address());
    switch (request.type()) {
    case CTRL_TRANSFER: {
        // 33 endpoint, 37 flags, 41 setup packet, 49 OUT data.
        uint8_t setup[8] = {};
        SimUsbDevice::Result r;
        if (request.size() < 49) {
            r.status = PROTOCOL_ERROR;
        } else {
            // Copied out of the request because the reply echoes the setup packet. For a request
            // that is too short it stays all zero.
            for (size_t i = 0; i < 8; ++i)
                setup[i] = request.u8(41 + i);
            r = dev ? dev->control(setup, tail(request, 49)) : SimUsbDevice::Result{NO_DEVICE, 0, {}};
        }
        // The 16 bytes are the echoed setup packet (8), the status (4) and the actual length (4);
        // IN data follows at 49.
        reply = replyTo(request, CTRL_TRANSFER_ACK, static_cast<uint32_t>(16 + r.data.size()));
        HubWire::putBytes(reply.bytes, 33, setup, 8);
        HubWire::put32(reply.bytes, 41, static_cast<uint32_t>(r.status));
        HubWire::put32(reply.bytes, 45, r.actual);
        if (!r.data.empty())
            HubWire::putBytes(reply.bytes, 49, r.data.data(), r.data.size());
        return true;
    }
    case BULK_INT_TRANSFER: {
        // 33 endpoint address, 37 flags, 38 endpoint type, 42 length, 46 OUT data.
        SimUsbDevice::Result r;
        if (request.size() < 46)
            r.status = PROTOCOL_ERROR;
        else if (!dev)
            r.status = NO_DEVICE;
        else
            r = dev->transfer(static_cast<uint8_t>(request.u32(33)), request.u32(42), tail(request, 46));
        // The caller's reply is left untouched. The transfer counts as held until an unlink
        // arrives.
        if (r.held) {
            ++held;
            return false;
        }
        reply = replyTo(request, BULK_INT_TRANSFER_ACK, static_cast<uint32_t>(4 + r.data.size()));
        // One word serves for both outcomes: a negative status, such as -32 for a stall, or the
        // number of bytes moved, such as 512. The client tells them apart by the sign.
        HubWire::put32(reply.bytes, 33, r.status < 0 ? static_cast<uint32_t>(r.status) : r.actual);
        if (!r.data.empty())
            HubWire::putBytes(reply.bytes, 37, r.data.data(), r.data.size());
        return true;
    }
    case ISO_TRANSFER:
    case ISO_TRANSFER_V2:
        reply = answerIso(request, dev.get());
        return true;
    case CLEAR_HALT: {
        reply = replyTo(request, CLEAR_HALT_ACK, 4);
        const int32_t status = dev ? dev->clearHalt(static_cast<uint8_t>(request.u32(33))) : NO_DEVICE;
        HubWire::put32(reply.bytes, 33, static_cast<uint32_t>(status));
        return true;
    }
    default: { // UNLINK: a held transfer of the endpoint is given up
        ++unlinks;
        // An unlink can also arrive when no transfer is held, so the count is lowered only from
        // above zero.
        if (held > 0)
            --held;
        reply = replyTo(request, UNLINK_ACK, 4);
        HubWire::put32(reply.bytes, 33, 0);
        return true;
    }
    }
}
