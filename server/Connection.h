#pragma once

#include "foundation/ConnectionEvent.h"
#include "foundation/MainThreadRequest.h"
#include "server/ClientDriverRef.h"
#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Application;
class ProtocolHandler;
class Transport;

// The client's side of one connection with one USB server. It owns the
// server's transport, runs a connect, a send and a receive thread (the send
// thread also pings the server at its interval),
// keeps the send queue through which every part of the client writes to the
// server, answers the login, ping and time messages itself, publishes its
// state as ConnectionEvent snapshots and, once the login reply is accepted,
// has the main thread create its ProtocolHandler.
//
// Life: the connection manager constructs it on the main thread with a
// connection id and deletes it on the main thread after the snapshot that
// shows CONNECTION_CLOSED. Closing is asked for with APP_EVENT_CLOSE_CONNECTION
// (this id, or -1 for all); the first request unbinds the protocol handler's
// events on the main thread and closes in a detached thread, later requests
// do nothing. The closed snapshot is the last thing that thread does with
// the connection.
//
// Writing: one writer at a time holds the send token (the sending mark,
// taken under sendMutex) and with it the transport's send side and the frame
// buffer. Normally the send thread takes it for a batch of queued messages.
// The driver bridge's device threads may take it themselves
// (claimSend/sendClaimed) when nothing is queued and nobody writes, so a
// transfer goes out on the thread that read it from its device; the stream
// carries the same bytes in the same order as through the queue.
//
// Locks: handlerMutex, sendMutex, infoMutex and disconnectMutex are each
// held only for short work of their own and never two at once, so no order
// between them arises; none is held while a thread is joined, a message is
// written or an event handler runs. The nestings: the close holds
// handlerMutex while it tells the protocol handler to stop waiting, which
// takes the handler's own locks inside it; a ping holds pingMutex while it
// queues (sendMutex), and SendStallWatch holds its own lock around a ping. The
// close (disconnect) holds no lock while it joins the threads: it marks the
// connection closing and shuts the transport down first, so every thread it
// joins returns without waiting for it.
class Connection : public wxEvtHandler, public ConnectionFlags {
public:
    enum State : int32_t {
        CONNECTION_NEW = -2,
        CONNECTION_CONNECTING = 4,
        CONNECTION_CONNECTED = 1,
        CONNECTION_LOGGED_IN = 2,  // a bit added to CONNECTION_CONNECTED
        CONNECTION_CLOSED = 8,
    };

    // The only protocol version this client speaks.
    static constexpr uint8_t PROTOCOL_VERSION = 8;
    // Where the version refusal sends the user.
    static const char* const DOWNLOAD_ADDRESS;
    // Seconds between a failed connect and the close it leads to.
    static constexpr int CONNECT_ERROR_CLOSE_DELAY = 3;

    // Called on the main thread. Takes ownership of the transport. An
    // outgoing transport, and a TLS one over an accepted socket (its
    // handshake), are connected on the connect thread (needsConnect); a
    // plain transport over an accepted socket logs in at once on this
    // thread.
    Connection(Transport* transport, Application* application, const wxString& serverSerial, uint16_t connectionId,
               const ClientDriverRef& clientDriverRef);
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a message for the send thread (ownership passes); null stops
    // the send thread. Safe from any thread while the connection exists.
    void sendMessage(MessageHeader* message);
    // For the driver bridge's device threads: takes the send token for the
    // message when the connection is open, nothing is queued, nobody writes
    // and the message is at most MAX_DIRECT_BYTES (true; the caller must
    // then call sendClaimed, and the connection is not closed before it
    // has). False: the caller queues with sendMessage instead.
    bool claimSend(const MessageHeader* message);
    static constexpr size_t MAX_DIRECT_BYTES = 1024 * 1024;
    // Writes the message on the caller's thread with the token claimSend
    // gave, then gives the token back (ownership of the message passes).
    void sendClaimed(MessageHeader* message);

    bool matchesSerial(const wxString& text) const;
    bool matchesHostPort(const wxString& host, int port) const;
    bool matchesAddress(const wxString& text, int port);
    wxString getTransportDescription() const;
    int getTransportPort() const;
    wxString getPeerAddressString();
    wxString getPeerCertificateInfo();
    std::array<uint8_t, 16> getUuid() const;

    // Posts APP_EVENT_CONNECTION_STATE with a snapshot.
    void postConnectionEvent();
    ConnectionEvent snapshot() const;

    // What the login reply (or a later configuration change) told about the
    // server. Safe from any thread.
    uint16_t getConnectionId() const { return connectionId; }
    wxString getServerSerial() const;
    wxString getServerName() const;
    wxString getInterfaceName() const;
    wxString getHostname() const;
    void getServerVersion(uint8_t& major, uint8_t& minor, uint8_t& revision) const;
    bool getServerSupportsUasp() const;
    int32_t getState() const { return state.load(); }
    bool hasProtocolHandler() const;
    int getPingInterval() const { return pingInterval; }

    // After an allocation failed on a thread working for this connection
    // (its own, its protocol handler's, the ping watch's): logs and asks
    // for the close; allocates nothing that the close needs. Any thread.
    void closeForLackOfMemory(const char* role);

    // For SendStallWatch: while the send thread is held in a write (a
    // server that stops reading), the ping that falls due meanwhile is
    // queued, and its silence timed, from the watch's thread instead.
    void pingWhileWriting();

    // The messages the connection builds itself.
    MessageHeader* buildLoginMessage();
    static MessageHeader* buildPingMessage();
    static MessageHeader* buildTimeAck(time_t now);
    static MessageHeader* buildSetDebugLevel(uint8_t level, const wxString& text);

private:
    void bindEvents();
    void unbindEvents();

    void handleCloseConnection(wxThreadEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleSetServerDebug(wxThreadEvent& event);
    void handleCreateProtocolHandler(wxThreadEvent& event);

    // Main thread: marks the connection as closing, releases a receive
    // thread waiting for the protocol handler and unbinds the handler's
    // events. False when a close was asked for before.
    bool requestClose();
    // The ordered close; postClosed is false only when the destructor
    // closes a connection that nobody closed.
    void disconnect(bool postClosed);
    void disconnectThreadRoutine();
    // The closed snapshot, also when memory is short.
    void postClosedState();
    static constexpr int CLOSED_STATE_ATTEMPTS = 100;

    // Starts one of the connection's threads; false, with a log line, when
    // the system cannot start another thread.
    bool startThread(std::thread& thread, void (Connection::*routine)(), const char* role);
    // The top of each of the connection's threads: a failed allocation
    // ends the thread and closes this connection, never the process.
    void runThread(void (Connection::*routine)(), const char* role);

    // A connection whose thread could not start: marked failed and closed.
    void failToStart();
    void connectThreadRoutine();
    void closeOnConnectError(const wxString& text);
    void onConnected();
    // What one connection may have waiting in its send queue, in bytes; a
    // server that stops reading would otherwise grow the queue without end
    // (each message also costs its allocation, counted here as
    // QUEUED_MESSAGE_OVERHEAD). Above the largest message and what USB
    // device traffic keeps in flight. A queue at the bound is a server that
    // does not read: the connection is closed as dead.
    static constexpr size_t MAX_SEND_QUEUE_BYTES = 64u * 1024 * 1024;
    static constexpr size_t QUEUED_MESSAGE_OVERHEAD = 64;
    // The send thread takes at most Transport::MAX_BATCH messages at once
    // and stops taking more once they hold this many bytes.
    static constexpr size_t MAX_BATCH_BYTES = 1024 * 1024;
    void txThreadRoutine();
    void rxThreadRoutine();
    // When the next ping is due: closes a server that has been silent for
    // the time-out since the last ping, or else queues the next ping.
    void pingWhenDue();

    void handleLoginAck(MessageHeader* reply);
    void bindToProtocolHandler(const MessageHeader* reply);
    void handlePingAck(MessageHeader* ack);
    void handleTimeRequest(MessageHeader* request);

    void setState(int32_t newState) { state.store(newState); }

    // Identity of the server, guarded by infoMutex (a leaf lock: nothing
    // else is taken while it is held).
    mutable std::mutex infoMutex;
    wxString serverName;
    wxString serverSerial;
    wxString hostname;
    wxString interfaceName;
    uint8_t serverMajor = 0, serverMinor = 0, serverRevision = 0;
    bool ondrelAvailable = false, ondrelEnabled = false;
    std::array<uint8_t, 16> ondrelId{};
    std::array<uint8_t, 4> ondrelPin{};
    uint8_t ondrelAuthorized = 0;
    bool serverSupportsUasp = false;
    bool remoteAdmin = false;
    std::array<uint8_t, 16> uuid{};
    int32_t connectedTime = 0;

    int pingInterval = 3;
    int pingTimeout = 10;

    std::atomic<int32_t> state{CONNECTION_NEW};

    // The send queue and the send token. The send thread waits on
    // sendCondition for queued messages with the token free; the close
    // waits on it for the token to come back.
    std::mutex sendMutex;
    std::condition_variable sendCondition;
    std::deque<MessageHeader*> sendQueue;  // guarded by sendMutex
    size_t sendQueueBytes = 0;    // guarded by sendMutex
    bool sendQueueFull = false;   // guarded by sendMutex; set once
    bool sending = false;         // the send token; guarded by sendMutex
    bool sendOpen = false;        // claimSend may give the token; guarded by sendMutex
    bool sendFailed = false;      // a write failed: nothing more is written; guarded by sendMutex
    bool sendStopQueued = false;  // the stop mark is queued; guarded by sendMutex
    // Belong to the token's holder.
    uint8_t* frameBuffer = nullptr;
    uint32_t frameCapacity = 0;
    // Writes a batch with the token held; gives the token back and wakes
    // whoever waits for it.
    bool writeWithToken(MessageHeader* const* messages, size_t count);

    // The protocol-handler rendezvous: the receive thread's request to the
    // main thread for the handler. handlerMutex guards the three below; the
    // main thread stores the handler and answers the request under it.
    mutable std::mutex handlerMutex;
    std::shared_ptr<MainThreadRequest<bool>> handlerRequest;
    ProtocolHandler* protocolHandler = nullptr;
    bool closeRequested = false;
    std::atomic<bool> closing{false};

    // Steady-clock nanoseconds: the last message received (receive thread)
    // and the last ping sent.
    std::atomic<int64_t> lastReceiveTime{0};
    std::atomic<int64_t> pingSentTime{0};

    // The ping's time: when the next one is due (steady-clock nanoseconds;
    // 0 while none is, before the login and after the time-out). Written
    // under pingMutex, read by the send thread for its wait.
    std::mutex pingMutex;
    std::atomic<int64_t> nextPingTime{0};
    bool pingSent = false;  // guarded by pingMutex
    // The send thread is inside a write.
    std::atomic<bool> writing{false};

    // Tells the destructor whether a detached close still runs.
    std::mutex disconnectMutex;
    std::condition_variable disconnectCondition;
    bool disconnectRunning = false;

    std::thread connectThread, sendThread, receiveThread;

    ClientDriverRef clientDriverRef;
    Application* application = nullptr;
    Transport* transport = nullptr;

    // Whether the connection's events are routed here (main thread); the
    // destructor removes the routes first.
    bool eventsBound = false;
};
