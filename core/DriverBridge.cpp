/*
 * Builds, publishes and deletes the one USB/IP driver, keeping an owning pointer for the main
 * thread and an atomic slot for other threads.
 */
#include "core/DriverBridge.h"

#include "foundation/ProductInfo.h"
#include "usbip/LinuxClientDriver.h"

DriverBridge::DriverBridge(Application& app, Reporter tellUser) : app(app), tellUser(std::move(tellUser)) {}

DriverBridge::~DriverBridge() {
    stop();
}

bool DriverBridge::start() {
    if (bridge)
        return true;
    auto* driver = new LinuxClientDriver(&app, messageSink);
    bridge = driver;
    if (driver->start(&app)) {
        // Filled only after a successful start, so other threads never reach a driver that failed.
        slot.store(driver);
        return true;
    }
    delete driver;
    bridge = nullptr;
    const wxString name = wxString::FromUTF8(PRODUCT_NAME);
    if (tellUser)
        tellUser(wxString::Format(
            "The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.", name, name));
    return false;
}

void DriverBridge::stop() {
    slot.store(nullptr);
    // Deleting null is harmless, so the destructor may follow an earlier stop.
    delete bridge;
    bridge = nullptr;
}

bool DriverBridge::hasBoundDevices() const {
    return bridge && bridge->getNumBoundDevices() > 0;
}

ClientDriverRef DriverBridge::ref() {
    // Refers to the slot, not the driver, so this object must outlive it.
    return ClientDriverRef(&slot, [](ClientDriver* driver, MessageHeader* message, uint16_t id) {
        driver->driverTxPut(message, id);
    });
}
