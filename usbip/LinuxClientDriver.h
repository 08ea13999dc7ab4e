#pragma once

#include "usbip/ClientDriver.h"
#include "usbip/EndpointType.h"
#include "usbip/UsbipChannel.h"
#include "usbip/UsbipCommand.h"
#include "usbip/UsbipTranslation.h"
#include "usbip/VhciDevice.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The Linux half of the driver bridge: attaches the devices that servers
// have bound to this client to the kernel's USB/IP virtual host controller
// vhci_hcd and serves their USB/IP streams.
//
// For every attached device it makes a unix-domain stream socket pair,
// hands one end to vhci_hcd through the sysfs attach file and closes its own
// copy of that end (the kernel keeps its reference); the other end is read by
// a receive thread of the device. A socket pair rather than a listening
// socket: nothing else on the machine can connect and be served as if it were
// the kernel.
//
// Threads: the send thread takes what comes DOWN through the send queue (use
// and unbind acknowledgements attach and detach devices here, everything else
// is a reply for the kernel); a reply that finds nothing of its connection
// queued is written by the thread that hands it down (the connection's
// receive thread), under the device stream's write lock like every reply.
// One receive thread per attached device reads the kernel's commands and
// hands each request on, to the point of writing it to the server itself
// when nothing is queued there.
//
// Lock order: the vhci-device mutex before the address mutex of
// ClientDriver; the device mutex of ClientDriver and the vhci-device mutex are
// never held together.
class LinuxClientDriver : public ClientDriver {
public:
    using DeviceKey = std::pair<uint32_t, uint16_t>; // server device address, connection id

    LinuxClientDriver(Application* application, ServerMessageSink* sink);
    ~LinuxClientDriver() override;

    // Reads the kernel version and starts the send thread; false (no thread
    // runs) when the kernel version cannot be read. The argument is not used.
    bool start(Application* application) override;
    // Detaches every attached device locally and ends every thread; sends
    // nothing to the servers. Safe to call more than once.
    void stop() override;
    // The driver debug switch: the kernel's usbfs snoop logging on or off,
    // between two system log markers.
    void handleSetDebugLevel(wxThreadEvent& event) override;

    // The type of an endpoint of the device that the kernel calls devid, from
    // the device's descriptors; endpoint 0 is the control endpoint.
    EndpointType getEndpointType(uint32_t devid, uint32_t direction, uint32_t endpoint);

    // Takes the device's record out of the table (none: null).
    std::unique_ptr<VhciDevice> removeVhciDevice(uint32_t address, uint16_t connectionId);
    // A successful SET_CONFIGURATION; nothing when the device is not there.
    void setActiveConfiguration(uint32_t address, uint16_t connectionId, int value);

    // The kernel's speed numbers for the server's speed codes.
    static uint32_t kernelSpeedFor(uint8_t speedCode);

    int getKernelMajor() const { return kernelMajor; }
    int getKernelMinor() const { return kernelMinor; }
    bool isVhciDeviceAttached(uint32_t address, uint16_t connectionId);
    // The receive threads that have not ended yet.
    size_t getNumRunningRxThreads();
    // Submitted requests waiting for their server reply.
    size_t getNumPendingUrbs() { return usbipTranslation.getNumPendingUrbs(); }

    // Where the bind acknowledgement holds what the driver reads.
    static constexpr size_t BIND_ACK_SPEED_OFFSET = 37;
    static constexpr size_t BIND_ACK_DESCRIPTORS_OFFSET = 38;
    static constexpr size_t BIND_ACK_NAME_OFFSET = BIND_ACK_DESCRIPTORS_OFFSET + VhciDevice::DESCRIPTOR_AREA_SIZE;

protected:
    // The platform as the driver reaches it. Tests replace these to play the
    // kernel; everything else uses the real one.
    // The kernel release text; false with errno set when it cannot be read.
    virtual bool readKernelRelease(std::string& release);
    // A free vhci_hcd port for the kernel speed, or -1 (the reason logged).
    virtual int findFreeVhciPort(int kernelSpeed);
    // Writes the attach line; 0 or -1 (logged).
    virtual int attachToVhci(int port, int sockfd, uint32_t devid, uint32_t kernelSpeed);
    // Writes the detach line; 0 or -1 (logged).
    virtual int detachFromVhci(int port);
    // Writes one marker line into the system log.
    virtual void writeSystemLogMarker(const std::string& text);

    // The entry points of the USB/IP translation. A command read from a
    // device's stream: false ends the device's receive thread.
    virtual bool handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel);
    // A message on the send queue that is no use, unbind or connection-closed
    // message: a server reply for the kernel.
    virtual void translateToUSBIP(MessageHeader* message, uint16_t connectionId);
    // Such a reply on the caller's thread, through translateToUSBIP.
    bool deliverNow(MessageHeader* message, uint16_t connectionId) override;

    // Reads the rest of a submitted request (OUT data, packet descriptors);
    // false when the stream failed or ended (logged). The device receive
    // thread's reader, reached by the fuzz driver too.
    bool readSubmitPayload(UsbipCommand& command, UsbipChannel& channel);

private:
    void driverTxThreadRoutine();
    void usbipRxThreadRoutine(std::shared_ptr<UsbipChannel> channel);

    void refuseSuperSpeedDevice(const MessageHeader* message, uint16_t connectionId);
    void handleDeviceBindAckMsg(MessageHeader* message, uint16_t connectionId);
    int bindDevice(MessageHeader* message, uint16_t connectionId);
    void handleDeviceUnbindAckMsg(MessageHeader* message, uint16_t connectionId);
    // Detaches the device from vhci_hcd and ends its stream.
    void detachVhciDevice(VhciDevice& device);
    void startRxThread(std::shared_ptr<UsbipChannel> channel);
    void reapFinishedRxThreads();
    bool isOldKernelForSuperSpeed() const;

    struct RxThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::thread sendThread;
    std::mutex rxThreadsMutex;
    std::vector<RxThread> rxThreads;

    int kernelMajor = 0;
    int kernelMinor = 0;

    std::mutex vhciDeviceMutex;
    std::map<DeviceKey, std::unique_ptr<VhciDevice>> vhciDevices;

    // Requests UP, replies DOWN, and the requests in flight between them.
    UsbipTranslation usbipTranslation{*this};
};
