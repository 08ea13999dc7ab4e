/*
 * Connects the bridge to the kernel's vhci_hcd driver, one socket pair per attached device. Going
 * down, a single send thread takes queued messages, attaches and detaches devices and has
 * usbipTranslation write the replies; deliverNow does the same for a reply on the caller's thread.
 * Going up, each attached device has a receive thread that reads requests from its channel and
 * gives them to usbipTranslation. The threads meet in the vhciDevices map under vhciDeviceMutex
 * and in the rxThreads list under rxThreadsMutex. stop ends the send thread first, then detaches
 * what is left, which lets the receive threads finish and be joined.
 */
#include "usbip/LinuxClientDriver.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/SetDebugLevelPayload.h"
#include "usbip/PlatformRoot.h"
#include "usbip/VhciSysfs.h"

#include <wx/defs.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The speed code in a bind acknowledgement, not the kernel's own number; kernelSpeedFor translates
// between the two.
constexpr uint8_t SPEED_CODE_SUPER = 3;

const char USBFS_SNOOP[] = "/sys/module/usbcore/parameters/usbfs_snoop";

// The device name at the end of a bind acknowledgement; it ends at its NUL
// or at the end of the message.
wxString deviceNameOf(const MessageHeader* message) {
    const size_t total = message->totalSize();
    const size_t at = LinuxClientDriver::BIND_ACK_NAME_OFFSET;
    // A message that ends at or before the name offset has no name; without this test the
    // subtraction below would wrap around to a huge length.
    if (total <= at)
        return wxString();
    const char* name = reinterpret_cast<const char*>(message->bytes() + at);
    const size_t max = total - at;
    return wxString::FromUTF8(name, strnlen(name, max));
}

// An acknowledgement too short to hold the speed byte yields 0, which kernelSpeedFor turns into
// low speed.
uint8_t speedCodeOf(const MessageHeader* message) {
    if (message->totalSize() <= LinuxClientDriver::BIND_ACK_SPEED_OFFSET)
        return 0;
    return message->bytes()[LinuxClientDriver::BIND_ACK_SPEED_OFFSET];
}

} // namespace

LinuxClientDriver::LinuxClientDriver(Application* app, ServerMessageSink* messageSink)
    : ClientDriver(app, messageSink) {}

// The threads run member functions of this class and use its members, so they must end here: by
// the time the base destructor runs, those members are gone.
LinuxClientDriver::~LinuxClientDriver() {
    // The core stops the driver before it deletes it; should it not have,
    // no thread may outlive the object.
    unbindEvents();
    // Harmless after an earlier stop: the send thread is then no longer joinable, and the device
    // map and thread list are empty.
    stop();
}

uint32_t LinuxClientDriver::kernelSpeedFor(uint8_t speedCode) {
    switch (speedCode) {
    case 0:
        return VhciSysfs::SPEED_LOW;
    case 1:
        return VhciSysfs::SPEED_FULL;
    case 2:
        return VhciSysfs::SPEED_HIGH;
    // Code 3 and whatever lies above it count as super speed.
    default:
        return VhciSysfs::SPEED_SUPER;
    }
}

// ---------------------------------------------------------------------------
// Start and stop

bool LinuxClientDriver::start(Application*) {
    // A second start keeps the running thread; assigning to a joinable std::thread would terminate
    // the program.
    if (sendThread.joinable())
        return true;
    std::string release;
    if (!readKernelRelease(release)) {
        const int err = errno;
        wxLogError("Error %d calling uname, %s", err, strerror(err));
        return false;
    }
    int major = 0, minor = 0;
    VhciSysfs::parseKernelRelease(release.c_str(), major, minor);
    // Stored before the send thread exists, because that thread reads the version for its super
    // speed check and its sysfs calls.
    kernelMajor = major;
    kernelMinor = minor;
    sendThread = std::thread(&LinuxClientDriver::driverTxThreadRoutine, this);
    return true;
}

void LinuxClientDriver::stop() {
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        // Goes before the stop item below, so the send thread handles these unbinds first and
        // detaches the devices in the normal way.
        queueLocalUnbindsLocked(true, 0);
    }
    if (sendThread.joinable()) {
        // The null message ends the loop in driverTxThreadRoutine. Joining before the map is
        // emptied matters, since the send thread is the one that adds devices and starts receive
        // threads.
        driverTxPut(nullptr, 0);
        sendThread.join();
    }
    // A use acknowledgement that the send thread took after the unbinds
    // above were queued attached a device that none of them names: it goes
    // the same way.
    std::map<DeviceKey, std::unique_ptr<VhciDevice>> left;
    {
        // The map is swapped out so that the detaching below runs without the mutex, which receive
        // threads may need in getEndpointType while they finish.
        std::lock_guard<std::mutex> lock(vhciDeviceMutex);
        left.swap(vhciDevices);
    }
    for (auto& entry : left) {
        detachVhciDevice(*entry.second);
        removeBoundDevice(entry.first.first, entry.first.second);
    }
    left.clear();

    std::vector<RxThread> threads;
    {
        std::lock_guard<std::mutex> lock(rxThreadsMutex);
        // No new receive thread can appear now, as the send thread that starts them has been
        // joined. The joins come to an end because detaching has shut down the channels these
        // threads read from.
        threads.swap(rxThreads);
    }
    for (RxThread& t : threads)
        t.thread.join();
}

bool LinuxClientDriver::readKernelRelease(std::string& release) {
    struct utsname name;
    if (::uname(&name) != 0)
        return false;
    release = name.release;
    return true;
}

bool LinuxClientDriver::isOldKernelForSuperSpeed() const {
    // 4.12 and 3.19 count as old, 4.13 and 5.0 do not.
    return kernelMajor < 4 || (kernelMajor == 4 && kernelMinor <= 12);
}

// ---------------------------------------------------------------------------
// The platform

int LinuxClientDriver::findFreeVhciPort(int kernelSpeed) {
    // A negative answer means that no port can be had; bindDevice passes it on as its own failure.
    return VhciSysfs(kernelMajor, kernelMinor).usbip_vhci_get_free_port(kernelSpeed);
}

int LinuxClientDriver::attachToVhci(int port, int sockfd, uint32_t devid, uint32_t kernelSpeed) {
    return VhciSysfs(kernelMajor, kernelMinor).usbip_vhci_attach_device(port, sockfd, devid, kernelSpeed);
}

int LinuxClientDriver::detachFromVhci(int port) {
    return VhciSysfs(kernelMajor, kernelMinor).usbip_vhci_detach_device(port);
}

void LinuxClientDriver::writeSystemLogMarker(const std::string& text) {
    // The text is passed as an argument, not as the format, because it contains a name in which a
    // percent sign would otherwise be interpreted.
    syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
}

// ---------------------------------------------------------------------------
// The send thread (DOWN)

void LinuxClientDriver::driverTxThreadRoutine() {
    for (;;) {
        DriverTxItem item = driverTxBlockingTake();
        MessageHeader* message = item.message;
        // The stop item leaves without driverTxDone, since stop items are not part of the queue's
        // count.
        if (!message)
            break;
        bool shutdown = false;
        switch (message->type) {
        case MSG_DRIVER_CONNECTION_CLOSED:
            // Here the address field carries a connection id in its low 16 bits. Coming through
            // the queue, the release takes place after the messages queued before it, unbinds
            // included, have been handled.
            releaseAddresses(static_cast<uint16_t>(message->address & 0xffff));
            break;
        case MSG_DEVICE_BIND_ACK:
            // Checked before anything is attached, so a refused device takes neither a port nor a
            // local address.
            if (speedCodeOf(message) == SPEED_CODE_SUPER && isOldKernelForSuperSpeed())
                refuseSuperSpeedDevice(message, item.connectionId);
            else
                handleDeviceBindAckMsg(message, item.connectionId);
            break;
        case MSG_DEVICE_UNBIND_ACK:
            handleDeviceUnbindAckMsg(message, item.connectionId);
            break;
        case MSG_DRIVER_SHUTDOWN:
            // Only noted here, so that the message is still freed and counted as done before the
            // loop ends.
            shutdown = true;
            break;
        default:
            translateToUSBIP(message, item.connectionId);
            break;
        }
        MessageHeader::release(message);
        // Must follow the handling: until this call the item counts as in progress, which keeps a
        // later reply from being written directly by another thread and overtaking this one.
        driverTxDone(item);
        if (shutdown)
            break;
    }
}

void LinuxClientDriver::refuseSuperSpeedDevice(const MessageHeader* message, uint16_t connectionId) {
    const wxString name = deviceNameOf(message);
    wxLogMessage("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use Linux kernel "
                 "4.13 or later",
                 name);
    // The server still considers the device in use by this client, so the application is asked to
    // give it up. The message box is posted as an event too, because this runs on the send thread
    // and not on the GUI thread.
    AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(message->address, connectionId));
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                      MessageBoxEvent(wxString::Format("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 "
                                                       "hub or port before using.\nOR use Linux kernel 4.13 or later",
                                                       name),
                                      wxOK | wxICON_EXCLAMATION));
}

// A device enters the bound set only after it is attached. When attaching fails, the application
// is asked to stop using it, so that the server does not keep it reserved for a client that cannot
// serve it.
void LinuxClientDriver::handleDeviceBindAckMsg(MessageHeader* message, uint16_t connectionId) {
    if (bindDevice(message, connectionId) < 0) {
        AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE,
                          QualifiedAddressPayload(message->address, connectionId));
        return;
    }
    addBoundDevice(message->address, connectionId);
}

// Answers the vhci_hcd port (0 or higher), or a negative number when the device could not be
// attached. The device is recorded and its receive thread started only after the kernel has
// accepted the socket, so the failure paths have no map entry or thread to undo.
int LinuxClientDriver::bindDevice(MessageHeader* message, uint16_t connectionId) {
    const uint32_t address = message->address;
    const uint32_t speed = kernelSpeedFor(speedCodeOf(message));

    // A second acknowledgement for a device that is attached: its old
    // attachment goes first, so that no vhci_hcd port stays taken by a
    // device nobody serves.
    if (std::unique_ptr<VhciDevice> old = removeVhciDevice(address, connectionId))
        detachVhciDevice(*old);

    // Searched after the old attachment is gone, so the port that it held can be found again.
    const int port = findFreeVhciPort(static_cast<int>(speed));
    if (port < 0)
        return port;

    // The kernel will name the device by this number in its requests, and getEndpointType turns it
    // back into the address and connection id. A pair already in the table gets the same number
    // again, so repeated binds do not use up the 251 local addresses (4 to 254).
    const uint8_t devid = compressAddress(address, connectionId);
    if (devid == 0) {
        wxLogError("No local device address is free, device %u cannot be attached", address);
        return -1;
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int err = errno;
        wxLogError("socket create failed, error %lu (%s)", static_cast<unsigned long>(err), strerror(err));
        return -1;
    }
    // One end goes to the kernel through sysfs, the other stays here in the channel. The channel
    // is shared because both the VhciDevice and the receive thread use it and either may be
    // finished with it first.
    const int kernelEnd = ends[0];
    auto channel = std::make_shared<UsbipChannel>(ends[1]);

    if (attachToVhci(port, kernelEnd, devid, speed) != 0) {
        wxLogError("Error attaching remote device %u to vhci_hcd virtual port %d", address, port);
        ::close(kernelEnd);
        return -1;
    }
    // The kernel holds its own reference to its end now.
    ::close(kernelEnd);

    const size_t total = message->totalSize();
    // Stays 0 when the message ends before the descriptors, instead of wrapping around.
    const size_t descriptorBytes = total > BIND_ACK_DESCRIPTORS_OFFSET ? total - BIND_ACK_DESCRIPTORS_OFFSET : 0;
    auto device = std::make_unique<VhciDevice>(port, message->bytes() + BIND_ACK_DESCRIPTORS_OFFSET,
                                               descriptorBytes, channel);
    {
        std::lock_guard<std::mutex> lock(vhciDeviceMutex);
        // Entered before the receive thread starts: the first request may already ask for an
        // endpoint's type, and that lookup needs the entry. Requests the kernel sends in the
        // meantime wait in the socket.
        vhciDevices[DeviceKey(address, connectionId)] = std::move(device);
    }
    startRxThread(std::move(channel));
    return port;
}

void LinuxClientDriver::handleDeviceUnbindAckMsg(MessageHeader* message, uint16_t connectionId) {
    // Also the path of the local unbinds queued by stop. Their bound entries were removed when
    // they were queued, so removeBoundDevice then finds nothing; an unbind for a device that was
    // never attached passes through just as quietly.
    if (std::unique_ptr<VhciDevice> device = removeVhciDevice(message->address, connectionId))
        detachVhciDevice(*device);
    removeBoundDevice(message->address, connectionId);
}

// Called with a device already taken out of the map and without vhciDeviceMutex. Shutting down the
// channel also ends the read in the receive thread, which then winds itself up.
void LinuxClientDriver::detachVhciDevice(VhciDevice& device) {
    if (detachFromVhci(device.vhciPort) != 0)
        wxLogError("Failed to detach device from vhci_hcd");
    // The device is forgotten either way: its stream ends here, which also
    // makes the kernel drop a device that the detach could not remove.
    device.channel->shutdown();
}

// Hands ownership to the caller, null when the pair is unknown. Since the entry leaves the map
// under the lock, two callers cannot detach the same device.
std::unique_ptr<VhciDevice> LinuxClientDriver::removeVhciDevice(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(vhciDeviceMutex);
    auto it = vhciDevices.find(DeviceKey(address, connectionId));
    if (it == vhciDevices.end())
        return nullptr;
    std::unique_ptr<VhciDevice> device = std::move(it->second);
    vhciDevices.erase(it);
    return device;
}

void LinuxClientDriver::setActiveConfiguration(uint32_t address, uint16_t connectionId, int value) {
    std::lock_guard<std::mutex> lock(vhciDeviceMutex);
    auto it = vhciDevices.find(DeviceKey(address, connectionId));
    // Setting the same configuration again keeps the cache; an unknown device is ignored.
    if (it != vhciDevices.end() && it->second->activeConfiguration != value) {
        it->second->activeConfiguration = value;
        // What was known of the endpoints belonged to the old configuration.
        it->second->endpointTypeCache.clear();
    }
}

bool LinuxClientDriver::isVhciDeviceAttached(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(vhciDeviceMutex);
    return vhciDevices.count(DeviceKey(address, connectionId)) != 0;
}

EndpointType LinuxClientDriver::getEndpointType(uint32_t devid, uint32_t direction, uint32_t endpoint) {
    // Endpoint 0 is the control endpoint of any USB device, so neither the device nor its
    // descriptors need looking up.
    if (endpoint == 0)
        return EP_TYPE_CONTROL;
    std::lock_guard<std::mutex> lock(vhciDeviceMutex);
    uint32_t address = devid;
    // The call rewrites address: it goes in as the local id and comes back as the server's device
    // address, so the map key must be built afterwards.
    const uint16_t connectionId = decompressAddress(address);
    auto it = vhciDevices.find(DeviceKey(address, connectionId));
    if (it == vhciDevices.end())
        return EP_TYPE_UNKNOWN;
    VhciDevice& device = *it->second;
    // Builds the address as USB descriptors write it, with the direction in bit 7: direction 1 and
    // endpoint 2 give 0x82, direction 0 and endpoint 2 give 0x02.
    const uint8_t endpointAddress = static_cast<uint8_t>((direction << 7) | endpoint);
    auto cached = device.endpointTypeCache.find(endpointAddress);
    if (cached != device.endpointTypeCache.end())
        return cached->second;
    const EndpointType type = device.findEndpointType(endpointAddress);
    // An unknown type is not cached, so a later request searches the descriptors again.
    if (type != EP_TYPE_UNKNOWN)
        device.endpointTypeCache[endpointAddress] = type;
    return type;
}

// Leaves the message to its caller; the send loop and deliverNow each free it afterwards.
void LinuxClientDriver::translateToUSBIP(MessageHeader* message, uint16_t connectionId) {
    usbipTranslation.translateToUSBIP(message, connectionId);
}

// Runs on the thread that called driverTxPut. True tells the caller that the message is freed and
// must not be queued, whatever became of the write itself.
bool LinuxClientDriver::deliverNow(MessageHeader* message, uint16_t connectionId) {
    translateToUSBIP(message, connectionId);
    MessageHeader::release(message);
    return true;
}

// ---------------------------------------------------------------------------
// The receive threads (UP)

void LinuxClientDriver::startRxThread(std::shared_ptr<UsbipChannel> channel) {
    // Finished threads are joined here, so ended attachments do not pile up in the list over a
    // long run.
    reapFinishedRxThreads();
    RxThread t;
    t.finished = std::make_shared<std::atomic<bool>>(false);
    auto finished = t.finished;
    // The thread holds its own references to the channel and the flag, because the RxThread entry
    // is moved about and the device may be dropped while the thread still reads. The bare this
    // pointer is valid because stop joins the thread before the object goes.
    t.thread = std::thread([this, channel, finished]() {
        usbipRxThreadRoutine(channel);
        // The last thing the thread does, so whoever sees the flag set can join with next to no
        // wait.
        finished->store(true);
    });
    std::lock_guard<std::mutex> lock(rxThreadsMutex);
    rxThreads.push_back(std::move(t));
}

void LinuxClientDriver::reapFinishedRxThreads() {
    std::vector<RxThread> done;
    {
        std::lock_guard<std::mutex> lock(rxThreadsMutex);
        for (auto it = rxThreads.begin(); it != rxThreads.end();) {
            if (it->finished->load()) {
                // Moved out under the lock but joined after it, so other users of the list are not
                // held up by a join.
                done.push_back(std::move(*it));
                it = rxThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (RxThread& t : done)
        t.thread.join();
}

size_t LinuxClientDriver::getNumRunningRxThreads() {
    std::lock_guard<std::mutex> lock(rxThreadsMutex);
    size_t n = 0;
    // Threads that have ended stay in the list until the next attach or stop, so the flag decides,
    // not the list's size.
    for (const RxThread& t : rxThreads)
        n += !t.finished->load();
    return n;
}

void LinuxClientDriver::usbipRxThreadRoutine(std::shared_ptr<UsbipChannel> channel) {
    uint8_t header[UsbipCommand::HEADER_SIZE];
    for (;;) {
        int err = 0;
        const size_t n = channel->readExact(header, sizeof header, err);
        // A short read ends the thread. With err at 0 the stream simply ended, as after a detach,
        // and nothing is logged.
        if (n < sizeof header) {
            if (n == 0 && err != 0)
                wxLogError("Receive usbip header failed, error %lu (%s)", static_cast<unsigned long>(err),
                           strerror(err));
            else if (err != 0)
                wxLogError("Received partial usbip header, error %lu (%s)", static_cast<unsigned long>(err),
                           strerror(err));
            break;
        }
        UsbipCommand command;
        command.parseHeader(header);
        if (command.command == UsbipCommand::USBIP_CMD_SUBMIT) {
            // The payload follows the header in the same stream and must be read completely before
            // the next header; after a failure the position in the stream is unknown, so the
            // thread ends.
            if (!readSubmitPayload(command, *channel))
                break;
        } else if (command.command != UsbipCommand::USBIP_CMD_UNLINK) {
            wxLogError("Unknown usbip header.base.command %u ", command.command);
            continue;
        }
        if (!handleUsbipCommand(command, channel))
            break;
    }
    // The stream is done with: the kernel sees its end and lets the device
    // go unless a detach already did. Its requests in flight can get no
    // answer any more.
    channel->shutdown();
    // Done after the shutdown, when no further request can arrive on this channel.
    usbipTranslation.retireChannel(channel.get());
}

namespace {

// Reads one part of a submitted request; false (logged) when the stream
// failed or ended first.
bool readPart(UsbipChannel& channel, uint8_t* buffer, size_t size, const char* failed, const char* partial) {
    int err = 0;
    const size_t n = channel.readExact(buffer, size, err);
    if (n == size)
        return true;
    // The second text also covers a stream that ended before the first byte, where n and err are
    // both 0.
    if (n == 0 && err != 0)
        wxLogError(failed, static_cast<unsigned long>(err), strerror(err));
    else
        wxLogError(partial, static_cast<unsigned long>(err), strerror(err));
    return false;
}

} // namespace

// Reads in the order of the stream: out data first, then the packet descriptors. An isochronous in
// request has descriptors but no data.
bool LinuxClientDriver::readSubmitPayload(UsbipCommand& command, UsbipChannel& channel) {
    const bool iso = command.numberOfPackets != 0;
    // Both limits are tested before a buffer is sized, because the counts come straight from the
    // request header. Refusing returns false and so ends the device's stream, as the unread
    // payload would otherwise be taken for headers.
    if (iso && command.numberOfPackets > UsbipCommand::MAX_ISO_PACKETS) {
        wxLogError("Refusing usbip request %u with %u isochronous packets", command.seqnum,
                   command.numberOfPackets);
        return false;
    }
    if (command.hasOutData() && command.transferBufferLength > UsbipCommand::MAX_TRANSFER_LENGTH) {
        wxLogError("Refusing usbip request %u with %u bytes of data", command.seqnum,
                   command.transferBufferLength);
        return false;
    }
    if (command.hasOutData()) {
        // Sized without a zero-fill: every byte is read into at once.
        command.outData.resize(command.transferBufferLength);
        if (!readPart(channel, command.outData.data(), command.outData.size(),
                      iso ? "Receive submit usbip (iso out) data failed, error %lu (%s)"
                          : "Receive submit usbip out data failed, error %lu (%s)",
                      iso ? "Received partial usbip (iso out) data, error %lu (%s)"
                          : "Received partial usbip out data, error %lu (%s)"))
            return false;
    }
    if (iso) {
        // Widened to size_t before multiplying, so the product is not computed in 32 bits where
        // size_t is larger.
        command.isoDescriptors.resize(size_t(command.numberOfPackets) * UsbipCommand::ISO_DESCRIPTOR_SIZE);
        if (!readPart(channel, command.isoDescriptors.data(), command.isoDescriptors.size(),
                      "Receive submit usbip (iso in packet setup) data failed, error %lu (%s)",
                      "Received partial usbip (iso packet setup) data, error %lu (%s)"))
            return false;
    }
    return true;
}

// False makes the receive thread leave its loop and close the device's stream.
bool LinuxClientDriver::handleUsbipCommand(UsbipCommand& command, const std::shared_ptr<UsbipChannel>& channel) {
    return usbipTranslation.handleUsbipCommand(command, channel);
}

// ---------------------------------------------------------------------------
// The driver debug switch

void LinuxClientDriver::handleSetDebugLevel(wxThreadEvent& event) {
    // Lets other handlers of the same event see it too.
    event.Skip();
    const SetDebugLevelPayload payload = event.GetPayload<SetDebugLevelPayload>();
    const std::string name = payload.name.ToStdString();
    // The core copies the system log from the "<name>, 1" marker to the
    // "<name>, 0" marker, so the two numbers are fixed.
    char marker[512];
    // For a payload named "abc" the markers read "kdcl debug on abc, 1" and "kdcl debug off abc,
    // 0".
    std::snprintf(marker, sizeof marker, payload.on ? "kdcl debug on %s, %d" : "kdcl debug off %s, %d",
                  name.c_str(), payload.on ? 1 : 0);
    writeSystemLogMarker(marker);

    // Written straight to the parameter, without a shell.
    const std::string path = PlatformRoot::path(USBFS_SNOOP);
    const char* value = payload.on ? "Y\n" : "N\n";
    int err = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
    } else {
        // A short write need not set errno, so EIO stands in when it is 0; otherwise the failure
        // would look like success in the test below.
        if (::write(fd, value, 2) != 2)
            err = errno ? errno : EIO;
        ::close(fd);
    }
    // A failure is only reported on standard error; the marker has been written by then and the
    // driver keeps running.
    if (err != 0)
        std::fprintf(stderr, "Error %d setting driver debug level, %s\n", err, strerror(err));
}
