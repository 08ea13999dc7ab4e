#pragma once

#include "HubMessage.h"
#include "SimDevice.h"
#include "SimUsbDevice.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimHub;
class HubSession;

// Serves simulated USB devices through the hub's messages: a use request
// binds a device (the use acknowledgement carries its speed and
// descriptors), a stop-using request ends the use, and the transfer requests
// (control, bulk and interrupt, clear-halt, unlink) are answered by the
// device. Every layout is written by offset, as the hub writes all others.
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

    // Installs the handlers of the use, stop-using and transfer requests.
    void install(SimHub& hub);

    // The answers, as the handlers build them.
    static HubMessage bindAck(uint32_t address, const SimUsbDevice* device);
    // The reply to a transfer request; false when the device holds the
    // transfer and nothing is answered yet.
    bool answer(const HubMessage& request, HubMessage& reply);

    std::atomic<uint64_t> unlinks{0};
    // Transfers held by their device and not yet unlinked.
    std::atomic<int64_t> held{0};

private:
    void handleUse(HubSession& session, const HubMessage& request);
    void handleStopUsing(HubSession& session, const HubMessage& request);

    mutable std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<SimUsbDevice>> devices;
};
