#pragma once

#include "HubMessage.h"
#include "SimDevice.h"
#include "SimUsbDevice.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimHub;
class HubSession;

// Serves simulated USB devices through the hub's messages: a use request
// binds a device (the use acknowledgement carries its speed and
// descriptors), a stop-using request ends the use, and the transfer requests
// (control, bulk and interrupt, isochronous, clear-halt, unlink) are
// answered by the device. Every layout is written by offset, as the hub writes all others.
//
// Like a hub, it keeps who uses a device: a bind marks the device's record
// in use by that session (its connection id, user, host and address) and
// announces the record to every client; stop-using, or the end of the
// session, frees it again and announces that too. A device in use by one
// session is refused to the others. A device may be protected by a
// password (the use request is answered with the password status, and a
// password request with the right MD5 digest binds it), and use requests
// may be refused on purpose with a chosen status.
//
// The service must outlive the hub it is installed on (the handlers refer to
// it).
class SimUsbService {
public:
    // Hub addresses of the standard devices.
    static constexpr uint32_t INTERRUPT_DEVICE_ADDRESS = 101;
    static constexpr uint32_t BULK_DEVICE_ADDRESS = 102;

    // Where the use acknowledgement holds its parts.
    static constexpr size_t BIND_SPEED_OFFSET = 37;
    static constexpr size_t BIND_DESCRIPTORS_OFFSET = 38;
    static constexpr size_t BIND_CONFIGURATION_AREA_SIZE = 65535;
    static constexpr size_t BIND_NAME_OFFSET = BIND_DESCRIPTORS_OFFSET + 18 + BIND_CONFIGURATION_AREA_SIZE;

    void addDevice(uint32_t address, std::shared_ptr<SimUsbDevice> device);
    // The full-speed interrupt device and the high-speed bulk device at
    // their standard addresses.
    void addStandardDevices();
    std::shared_ptr<SimUsbDevice> device(uint32_t address) const;

    // Device records of the served devices, for the hub's device list.
    std::vector<SimDevice> deviceRecords() const;

    // Installs the handlers of the use, stop-using, device password and
    // transfer requests, and follows the hub's sessions. Install it after a
    // HubControlService, whose password handler it replaces.
    void install(SimHub& hub);

    // Bind statuses of the hub.
    static constexpr int32_t BIND_FAILED = -1;
    static constexpr int32_t BIND_NEEDS_PASSWORD = -7;
    static constexpr int32_t BIND_NEEDS_PASSWORD_AND_USER = -8;

    // Protects a device with a password; with userNameAllowed the hub asks
    // for it with the status that lets the client offer a user name.
    void setPassword(uint32_t address, const std::string& password, bool userNameAllowed = false);
    // Answers the next count use requests of the device with this status
    // (count < 0: every one) instead of binding it.
    void refuseUse(uint32_t address, int32_t status, int count = -1);
    // How many use requests (plain or with a password) arrived for it.
    int useRequests(uint32_t address) const;
    // The session id that uses the device; -1 when it is free.
    int owner(uint32_t address) const;

    // The answers, as the handlers build them.
    static HubMessage bindAck(uint32_t address, const SimUsbDevice* device);
    // The reply to a transfer request; false when the device holds the
    // transfer and nothing is answered yet.
    bool answer(const HubMessage& request, HubMessage& reply);

    std::atomic<uint64_t> unlinks{0};
    // Transfers held by their device and not yet unlinked.
    std::atomic<int64_t> held{0};

private:
    struct Refusal {
        int32_t status = 0;
        int count = 0;
    };
    struct Protection {
        std::string digestHex;
        bool userNameAllowed = false;
    };

    void handleUse(HubSession& session, const HubMessage& request);
    void handlePassword(HubSession& session, const HubMessage& request);
    void handleStopUsing(HubSession& session, const HubMessage& request);
    void handleSessionEnded(HubSession& session);
    // The reply to an isochronous request, in the form that matches it.
    static HubMessage answerIso(const HubMessage& request, SimUsbDevice* device);
    // Binds the device to the session and announces it in use.
    void bind(HubSession& session, uint32_t address, const std::shared_ptr<SimUsbDevice>& device);
    // Marks the record of the device free and announces it.
    void release(uint32_t address);

    SimHub* hub = nullptr;
    mutable std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<SimUsbDevice>> devices;
    std::map<uint32_t, Refusal> refusals;
    std::map<uint32_t, Protection> protections;
    std::map<uint32_t, int> owners;
    std::map<uint32_t, int> useCounts;
};
