/*
 * Keeps the device list and its address-to-position index in step, so only a removal has to walk
 * records.
 */
#include "server/ConnectionState.h"

DeviceEvent* ConnectionState::findDevice(uint32_t address) {
    const auto found = deviceIndex.find(address);
    // The pointer survives putDevice, since a deque's push_back moves no element, but not
    // removeDevice.
    return found == deviceIndex.end() ? nullptr : &devices[found->second];
}

void ConnectionState::putDevice(const DeviceEvent& device) {
    const auto found = deviceIndex.find(device.address);
    if (found != deviceIndex.end()) {
        devices[found->second] = device;
        return;
    }
    // The size before the append is the new record's position, so this precedes push_back.
    deviceIndex.emplace(device.address, devices.size());
    devices.push_back(device);
}

bool ConnectionState::removeDevice(uint32_t address) {
    const auto found = deviceIndex.find(address);
    if (found == deviceIndex.end())
        return false;
    // Copied out first, because erasing the entry invalidates found.
    const size_t position = found->second;
    deviceIndex.erase(found);
    devices.erase(devices.begin() + long(position));
    // The list keeps its order: the devices after it move up by one.
    for (size_t i = position; i < devices.size(); ++i)
        deviceIndex[devices[i].address] = i;
    return true;
}
