#pragma once

#include "server/ClientDriverRef.h"

#include <wx/string.h>

#include <atomic>
#include <functional>

class Application;
class ClientDriver;
class ServerMessageSink;

// The start and the end of the USB/IP driver bridge, and the slot through
// which the protocol layer reaches it. The bridge is built on first need (a
// use, a driver command, the debug mode) and deleted by the exit path.
//
// Lock rule: start and stop run on the main thread only. The protocol
// layer's threads read the bridge through ref() (an atomic slot, set once a
// bridge has started and cleared before it is deleted), never through
// driver().
class DriverBridge {
public:
    // Tells the user why no bridge could start.
    using Reporter = std::function<void(const wxString& text)>;

    DriverBridge(Application& app, Reporter tellUser);
    ~DriverBridge();
    DriverBridge(const DriverBridge&) = delete;
    DriverBridge& operator=(const DriverBridge&) = delete;

    // Where the bridge sends the servers' messages (the connection manager;
    // null before the start has built it: every connection is then unknown).
    void setSink(ServerMessageSink* sink) { messageSink = sink; }
    // Builds and starts the bridge when there is none; false when it could
    // not start (the user is told).
    bool start();
    // Clears the slot, then deletes the bridge (which stops its threads).
    void stop();

    // The running bridge, or null (main thread).
    ClientDriver* driver() const { return bridge; }
    // True while the bridge has devices bound.
    bool hasBoundDevices() const;
    // The reference handed to the protocol layer.
    ClientDriverRef ref();

private:
    Application& app;
    Reporter tellUser;
    ServerMessageSink* messageSink = nullptr;
    ClientDriver* bridge = nullptr;
    std::atomic<ClientDriver*> slot{nullptr};
};
