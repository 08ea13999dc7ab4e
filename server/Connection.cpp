#include "server/Connection.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConnectionEventRouter.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/DelayedPosts.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/SetDebugLevelPayload.h"
#include "foundation/Utilities.h"
#include "server/MessageType.h"
#include "server/ProtocolHandler.h"
#include "server/SendStallWatch.h"
#include "server/ServerMessageLayout.h"
#include "server/Transport.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <system_error>

const char* const Connection::DOWNLOAD_ADDRESS = "https://www.harlune.example/download";

namespace {

// Sizes of the login message and of the fixed part of its reply.
constexpr uint32_t LOGIN_LENGTH = 128;
constexpr uint32_t LOGIN_FIELD = 64;
constexpr uint32_t DEBUG_TEXT_FIELD = 32;

// Copies the UTF-8 form of the text into a field of the given width, at most
// limit bytes and never half of a multi-byte character.
void putText(uint8_t* field, const wxString& text, size_t limit) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    size_t n = std::min(utf8.length(), limit);
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    while (n > 0 && n < utf8.length() && (bytes[n] & 0xC0) == 0x80)
        --n;  // a continuation byte would be cut from its character
    std::memcpy(field, bytes, n);
}

// The text of a NUL-padded field, up to its first NUL.
wxString getText(const uint8_t* field, size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return wxString::FromUTF8(text, strnlen(text, width));
}

// The local wall-clock time in seconds since 1970: UTC shifted by the time
// zone. localtime_r, unlike the toolkit's local-time call, does not reset
// the C library's zone state, so it is safe beside other threads.
int64_t localSeconds() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return int64_t(now) + local.tm_gmtoff;
}

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

} // namespace

Connection::Connection(Transport* transport, Application* application, const wxString& serverSerial,
                       uint16_t connectionId, const ClientDriverRef& clientDriverRef)
    : serverSerial(serverSerial), clientDriverRef(clientDriverRef), application(application), transport(transport) {
    this->connectionId = connectionId;
    lastReceiveTime = steadyNanoseconds();
    pingSentTime = lastReceiveTime.load();
    transport->setConnection(this);
    if (application) {
        pingInterval = application->configGetInt("/Transport/PingInterval", 3);
        pingTimeout = application->configGetInt("/Transport/PingTimeout", 10);
    }
    bindEvents();
    postConnectionEvent();
    // An outgoing transport connects, and a TLS one over an accepted socket
    // runs its handshake, on the connect thread: never on the thread that
    // made the connection.
    if (transport->needsConnect()) {
        if (!startThread(connectThread, &Connection::connectThreadRoutine, "connect"))
            failToStart();
    } else {
        // A socket that a server opened towards us: logged in at once.
        onConnected();
    }
}

Connection::~Connection() {
    unbindEvents();
    // Normally the connection is closed before the manager deletes it; one
    // that nobody closed is closed here, without a closed snapshot.
    requestClose();
    {
        std::unique_lock<std::mutex> lock(disconnectMutex);
        disconnectCondition.wait(lock, [this] { return !disconnectRunning; });
    }
    disconnect(false);
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        for (MessageHeader* message : sendQueue)
            MessageHeader::release(message);
        sendQueue.clear();
        sendQueueBytes = 0;
    }
    std::free(frameBuffer);
    delete transport;
}

void Connection::bindEvents() {
    // Routed to this connection alone when they name one.
    using Router = ConnectionEventRouter;
    Router& router = Router::instance();
    const long id = connectionId;
    router.on(APP_EVENT_CLOSE_CONNECTION, &Router::extraLongTarget, id, &Connection::handleCloseConnection, this);
    router.on(APP_EVENT_SERVER_CONFIG_CHANGED, &Router::recordTarget<ServerConfigChangedEvent>, id,
              &Connection::handleServerConfigChanged, this);
    router.on(APP_EVENT_SET_SERVER_DEBUG, &Router::everyConnection, id, &Connection::handleSetServerDebug, this);
    router.on(APP_EVENT_CREATE_PROTOCOL_HANDLER, &Router::extraLongTarget, id,
              &Connection::handleCreateProtocolHandler, this);
    eventsBound = true;
}

void Connection::unbindEvents() {
    if (!eventsBound)
        return;
    eventsBound = false;
    ConnectionEventRouter::instance().remove(this);
}

// ---- queries ---------------------------------------------------------------

void Connection::sendMessage(MessageHeader* message) {
    bool refused = false, firstRefusal = false, wake = false;
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        const size_t cost = message ? message->totalSize() + QUEUED_MESSAGE_OVERHEAD : 0;
        if (message && !sendQueue.empty() && sendQueueBytes + cost > MAX_SEND_QUEUE_BYTES) {
            refused = true;
            firstRefusal = !sendQueueFull;
            sendQueueFull = true;
            waiting = sendQueueBytes;
        } else {
            sendQueue.push_back(message);
            sendQueueBytes += cost;
            if (!message)
                sendStopQueued = true;
            // A writer holding the token looks at the queue when it gives
            // the token back; only an idle send thread needs waking, and
            // after a failed write only for the stop mark.
            wake = !sending && (!sendFailed || !message);
        }
    }
    if (!refused) {
        if (wake)
            sendCondition.notify_all();
        return;
    }
    MessageHeader::release(message);
    if (firstRefusal) {
        wxLogMessage("Server connection %u does not read what is sent to it (%lu bytes waiting), closing it",
                     unsigned(connectionId), (unsigned long)waiting);
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
    }
}

bool Connection::claimSend(const MessageHeader* message) {
    // A message too large to write in a moment goes through the send
    // thread, so that a device thread is never held for long.
    if (message && message->totalSize() > MAX_DIRECT_BYTES)
        return false;
    std::lock_guard<std::mutex> lock(sendMutex);
    if (!sendOpen || sending || sendFailed || !sendQueue.empty() || closing.load())
        return false;
    sending = true;
    return true;
}

void Connection::sendClaimed(MessageHeader* message) {
    MessageHeader* const one[1] = {message};
    writeWithToken(one, message ? 1 : 0);
    MessageHeader::release(message);
}

bool Connection::writeWithToken(MessageHeader* const* messages, size_t count) {
    bool sent = true, outOfMemory = false;
    try {
        sent = count == 0 || transport->sendMsgs(messages, count, frameBuffer, frameCapacity);
    } catch (const std::bad_alloc&) {
        // The token must come back whatever failed, or the close would
        // wait for it for ever.
        sent = false;
        outOfMemory = true;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        sending = false;
        if (!sent)
            sendFailed = true;
        // The send thread for what was queued meanwhile (or to end after a
        // failure), a close for the token.
        wake = !sendQueue.empty() || !sent || closing.load();
    }
    if (wake)
        sendCondition.notify_all();
    if (outOfMemory)
        closeForLackOfMemory("send");
    return sent;
}

bool Connection::matchesSerial(const wxString& text) const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return text == serverSerial;
}

bool Connection::matchesHostPort(const wxString& host, int port) const {
    return port == transport->getPort() && host.CmpNoCase(transport->getHost()) == 0;
}

bool Connection::matchesAddress(const wxString& text, int port) {
    const wxString name = getHostname();
    if (name.empty())
        return matchesHostPort(text, port);
    if (port != transport->getPort())
        return false;
    return text.CmpNoCase(name) == 0 || text == transport->getPeerAddressString();
}

wxString Connection::getTransportDescription() const {
    return transport->getHost();
}

int Connection::getTransportPort() const {
    return transport->getPort();
}

wxString Connection::getPeerAddressString() {
    return transport->getPeerAddressString();
}

wxString Connection::getPeerCertificateInfo() {
    return transport->getPeerCertificateInfo();
}

std::array<uint8_t, 16> Connection::getUuid() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return uuid;
}

wxString Connection::getServerSerial() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverSerial;
}

wxString Connection::getServerName() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverName;
}

wxString Connection::getInterfaceName() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return interfaceName;
}

wxString Connection::getHostname() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return hostname;
}

void Connection::getServerVersion(uint8_t& major, uint8_t& minor, uint8_t& revision) const {
    std::lock_guard<std::mutex> lock(infoMutex);
    major = serverMajor;
    minor = serverMinor;
    revision = serverRevision;
}

bool Connection::getServerSupportsUasp() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return serverSupportsUasp;
}

bool Connection::hasProtocolHandler() const {
    std::lock_guard<std::mutex> lock(handlerMutex);
    return protocolHandler != nullptr;
}

ConnectionEvent Connection::snapshot() const {
    ConnectionEvent e;
    e.host = transport->getHost();
    e.port = transport->getPort();
    e.secure = transport->isSecure();
    std::memcpy(e.transportId.data(), transport->getTransportId(), e.transportId.size());
    e.connectionId = connectionId;
    e.state = state.load();
    e.error = error.load();
    std::lock_guard<std::mutex> lock(infoMutex);
    e.serverSerial = serverSerial;
    e.serverName = serverName;
    e.interfaceName = interfaceName;
    e.hostname = hostname;
    e.serverMajor = serverMajor;
    e.serverMinor = serverMinor;
    e.serverRevision = serverRevision;
    e.remoteAdmin = remoteAdmin;
    e.connectedTime = connectedTime;
    e.uuid = uuid;
    e.ondrelAvailable = ondrelAvailable;
    e.ondrelEnabled = ondrelEnabled;
    e.ondrelId = ondrelId;
    e.ondrelPin = ondrelPin;
    e.ondrelAuthorized = ondrelAuthorized;
    return e;
}

void Connection::postConnectionEvent() {
    AppEventBus::post(APP_EVENT_CONNECTION_STATE, snapshot());
}

// ---- messages built here -----------------------------------------------------

MessageHeader* Connection::buildLoginMessage() {
    MessageHeader* message = MessageHeader::allocate(MSG_CLIENT_LOGIN, LOGIN_LENGTH);
    if (!message)
        return nullptr;
    putText(message->payload(), getUserIdentity(), LOGIN_FIELD - 1);
    // The short host name: up to its first full stop.
    putText(message->payload() + LOGIN_FIELD, wxGetHostName().BeforeFirst('.'), LOGIN_FIELD - 1);
    return message;
}

MessageHeader* Connection::buildPingMessage() {
    return MessageHeader::allocate(MSG_PING, 0);
}

MessageHeader* Connection::buildTimeAck(time_t now) {
    MessageHeader* message = MessageHeader::allocate(MSG_TIME_ACK, 4);
    if (!message)
        return nullptr;
    const uint32_t seconds = uint32_t(uint64_t(now));
    for (int i = 0; i < 4; ++i)
        message->payload()[i] = uint8_t(seconds >> (8 * i));
    return message;
}

MessageHeader* Connection::buildSetDebugLevel(uint8_t level, const wxString& text) {
    MessageHeader* message = MessageHeader::allocate(MSG_SET_DEBUG_LEVEL, 1 + DEBUG_TEXT_FIELD);
    if (!message)
        return nullptr;
    message->payload()[0] = level;
    putText(message->payload() + 1, text, DEBUG_TEXT_FIELD);
    return message;
}

// ---- events (main thread) ----------------------------------------------------

void Connection::handleCloseConnection(wxThreadEvent& event) {
    const long id = event.GetExtraLong();
    if ((id == -1 || id == long(connectionId)) && requestClose()) {
        {
            std::lock_guard<std::mutex> lock(disconnectMutex);
            disconnectRunning = true;
        }
        // The state lock may be held for long (a connect, the login
        // rendezvous), so the main thread never waits for it; only when no
        // thread can be started does the main thread close the connection
        // itself (the close request has already released those waits).
        std::thread closer;
        if (startThread(closer, &Connection::disconnectThreadRoutine, "close"))
            closer.detach();
        else
            disconnectThreadRoutine();
    }
    event.Skip();
}

void Connection::handleServerConfigChanged(wxThreadEvent& event) {
    event.Skip();
    const ServerConfigChangedEvent changed = event.GetPayload<ServerConfigChangedEvent>();
    if (changed.connectionId != connectionId)
        return;
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        serverName = changed.serverName;
        ondrelAvailable = changed.ondrelAvailable;
        ondrelEnabled = changed.ondrelEnabled;
        ondrelId = changed.ondrelId;
        ondrelAuthorized = changed.ondrelAuthorized;
    }
    postConnectionEvent();
}

void Connection::handleSetServerDebug(wxThreadEvent& event) {
    event.Skip();  // every connection's server gets it
    const SetDebugLevelPayload payload = event.GetPayload<SetDebugLevelPayload>();
    if (MessageHeader* message = buildSetDebugLevel(payload.on ? 1 : 0, payload.name))
        sendMessage(message);
}

void Connection::handleCreateProtocolHandler(wxThreadEvent& event) {
    if (event.GetExtraLong() != long(connectionId)) {
        event.Skip();
        return;
    }
    // closeRequested and protocolHandler change only on this thread, so the
    // answer holds until the handler is stored.
    std::shared_ptr<MainThreadRequest<bool>> request;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested || protocolHandler || !handlerRequest || !handlerRequest->isOpen())
            return;  // a close came first: no handler, no bindings
        request = handlerRequest;
    }
    ProtocolHandler* handler;
    try {
        handler = new ProtocolHandler(this, clientDriverRef);
    } catch (const std::system_error& failure) {
        wxLogError("Server connection %u cannot start its protocol handler (%s); closing it", unsigned(connectionId),
                   failure.what());
        failToStart();
        return;
    }
    {
        // Stored before the answer, so that the receive thread finds it
        // once its wait is answered; nobody else sees it before the lock
        // is let go.
        std::lock_guard<std::mutex> lock(handlerMutex);
        protocolHandler = handler;
        if (request->reply(true))
            return;
        protocolHandler = nullptr;
    }
    // The wait was cancelled (the exit) while the handler was made.
    handler->unbindRequestEvents();
    delete handler;
}

bool Connection::requestClose() {
    ProtocolHandler* handler;
    std::shared_ptr<MainThreadRequest<bool>> request;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested)
            return false;
        closeRequested = true;
        closing = true;
        handler = protocolHandler;
        request = handlerRequest;
    }
    // A receive thread waiting for the protocol handler gives up waiting.
    if (request)
        request->cancel();
    if (handler)
        handler->unbindRequestEvents();
    return true;
}

// ---- closing -----------------------------------------------------------------

void Connection::disconnectThreadRoutine() {
    try {
        disconnect(true);
    } catch (const std::bad_alloc&) {
        // disconnect allocates nothing it cannot do without; a failure in
        // what it calls must still let the destructor go on.
    }
    // The manager may delete the connection from the closed snapshot on;
    // its destructor waits for this mark.
    std::lock_guard<std::mutex> lock(disconnectMutex);
    disconnectRunning = false;
    disconnectCondition.notify_all();
}

void Connection::disconnect(bool postClosed) {
    // Threads that would start work see this and give up; claimSend gives
    // no token any more, and no ping goes out.
    closing = true;
    SendStallWatch::remove(this);
    if (state.load() == CONNECTION_CLOSED)
        return;
    // Shut down first, so that blocked reads and writes (and a connect that
    // succeeds now) return; every thread joined below ends without waiting
    // for this one.
    transport->close();
    if (connectThread.joinable())
        connectThread.join();
    {
        // A receive thread held back by a full protocol queue, and a
        // dispatch thread waiting for the main thread, go on at once.
        std::lock_guard<std::mutex> guard(handlerMutex);
        if (protocolHandler)
            protocolHandler->stopWaiting();
    }
    if (receiveThread.joinable()) {
        rxStop.exchange(true);
        receiveThread.join();
    }
    if (sendThread.joinable()) {
        try {
            sendMessage(nullptr);
        } catch (const std::bad_alloc&) {
            // No room for the stop mark: a failed send side with the stop
            // asked for ends the thread as well.
            {
                std::lock_guard<std::mutex> lock(sendMutex);
                sendFailed = true;
                sendStopQueued = true;
            }
            sendCondition.notify_all();
        }
        sendThread.join();
    }
    {
        // A device thread that took the token before the close writes to a
        // shut transport and gives it back at once.
        std::unique_lock<std::mutex> lock(sendMutex);
        sendOpen = false;
        sendCondition.wait(lock, [this] { return !sending; });
    }
    ProtocolHandler* handler;
    {
        std::lock_guard<std::mutex> guard(handlerMutex);
        handler = protocolHandler;
        protocolHandler = nullptr;
    }
    if (handler) {
        handler->queueReceivedMessage(nullptr);
        handler->join();
        delete handler;
    }
    {
        // Unsent messages go with the connection; later ones (the driver
        // bridge may still queue until the manager deletes us) go in the
        // destructor.
        std::lock_guard<std::mutex> guard(sendMutex);
        for (MessageHeader* message : sendQueue)
            MessageHeader::release(message);
        sendQueue.clear();
        sendQueueBytes = 0;
    }
    transport->freeBuffers();
    setState(CONNECTION_CLOSED);
    if (postClosed)
        postClosedState();
}

void Connection::postClosedState() {
    // The manager deletes the connection only on this snapshot, and the
    // shutdown waits for that: without memory for the full snapshot the
    // bare state goes, and without memory for that it is tried again while
    // other connections free theirs.
    for (int attempt = 0; attempt < CLOSED_STATE_ATTEMPTS; ++attempt) {
        try {
            if (attempt == 0) {
                postConnectionEvent();
            } else {
                ConnectionEvent closed;
                closed.connectionId = connectionId;
                closed.state = CONNECTION_CLOSED;
                closed.error = error.load();
                AppEventBus::post(APP_EVENT_CONNECTION_STATE, closed);
            }
            return;
        } catch (const std::bad_alloc&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// ---- connect -----------------------------------------------------------------

void Connection::connectThreadRoutine() {
    if (closing.load())
        return;
    setState(CONNECTION_CONNECTING);
    postConnectionEvent();
    const wxString text = transport->connect();
    // A close that came meanwhile has shut the transport down and joins
    // this thread next: nothing more starts.
    if (closing.load())
        return;
    if (text.empty())
        onConnected();
    else
        closeOnConnectError(text);
}

void Connection::closeOnConnectError(const wxString& text) {
    error = true;
    wxLogMessage("%s", text);
    // The shared timer posts the close; when even its thread cannot start,
    // the close is posted at once.
    try {
        DelayedPosts::postAfter(std::chrono::seconds(CONNECT_ERROR_CLOSE_DELAY), APP_EVENT_CLOSE_CONNECTION,
                                long(connectionId));
    } catch (const std::system_error&) {
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
    }
}

bool Connection::startThread(std::thread& thread, void (Connection::*routine)(), const char* role) {
    try {
        thread = std::thread(&Connection::runThread, this, routine, role);
        return true;
    } catch (const std::system_error& failure) {
        wxLogError("Server connection %u cannot start its %s thread (%s); closing it", unsigned(connectionId), role,
                   failure.what());
        return false;
    }
}

void Connection::runThread(void (Connection::*routine)(), const char* role) {
    try {
        (this->*routine)();
    } catch (const std::bad_alloc&) {
        closeForLackOfMemory(role);
    }
}

void Connection::closeForLackOfMemory(const char* role) {
    error = true;
    // The log line and the request may fail for the same lack of memory;
    // the request is what matters, and the close joins this thread.
    try {
        wxLogError("Server connection %u ran out of memory in its %s thread; closing it", unsigned(connectionId),
                   role);
    } catch (const std::bad_alloc&) {
    }
    if (closing.load())
        return;
    try {
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
    } catch (const std::bad_alloc&) {
    }
}

void Connection::failToStart() {
    error = true;
    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
}

void Connection::onConnected() {
    setState(CONNECTION_CONNECTED);
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        connectedTime = int32_t(localSeconds());
    }
    postConnectionEvent();
    // A thread that cannot start (the process is at its limit of threads or
    // memory) fails this connection, never the process: the close joins
    // whichever threads did start.
    if (!startThread(sendThread, &Connection::txThreadRoutine, "send") ||
        !startThread(receiveThread, &Connection::rxThreadRoutine, "receive")) {
        failToStart();
        return;
    }
    // The login goes out first, before any ping.
    if (MessageHeader* login = buildLoginMessage())
        sendMessage(login);
    {
        // From here the driver bridge may write itself; the login is queued
        // before anything it sends. The first ping is due now, behind it.
        std::lock_guard<std::mutex> lock(sendMutex);
        sendOpen = true;
        nextPingTime = steadyNanoseconds();
    }
    sendCondition.notify_all();
    if (!SendStallWatch::add(this))
        failToStart();
}

// ---- send and receive --------------------------------------------------------

void Connection::txThreadRoutine() {
    // Everything queued when the thread takes the token goes out together,
    // in as few writes as the transport allows; the bytes on the stream are
    // the same as message by message. Between writes the thread also keeps
    // the ping's time: its wait ends when the next ping is due, and the ping
    // is queued behind whatever is queued then.
    std::vector<MessageHeader*> batch;
    batch.reserve(Transport::MAX_BATCH);
    std::unique_lock<std::mutex> lock(sendMutex);
    for (;;) {
        const int64_t due = nextPingTime.load();
        if (due != 0 && steadyNanoseconds() >= due) {
            lock.unlock();
            pingWhenDue();
            lock.lock();
            continue;
        }
        if (sendFailed) {
            // Nothing more is written, but the pings still watch the
            // server's silence until the close stops the thread.
            if (sendStopQueued)
                break;
        } else if (!sending && !sendQueue.empty()) {
            sending = true;
            bool stop = false;
            size_t bytes = 0;
            while (!sendQueue.empty() && batch.size() < Transport::MAX_BATCH && bytes < MAX_BATCH_BYTES) {
                MessageHeader* message = sendQueue.front();
                sendQueue.pop_front();
                if (!message) {
                    // The stop mark: what was queued before it still goes.
                    stop = true;
                    break;
                }
                sendQueueBytes -= std::min(sendQueueBytes, message->totalSize() + QUEUED_MESSAGE_OVERHEAD);
                batch.push_back(message);
                bytes += message->totalSize();
            }
            lock.unlock();
            writing = true;
            SendStallWatch::writeStarted();
            const bool sent = writeWithToken(batch.data(), batch.size());
            SendStallWatch::writeEnded();
            writing = false;
            for (MessageHeader* message : batch)
                MessageHeader::release(message);
            batch.clear();
            if (!sent || stop)
                txEnded = true;
            if (stop)
                return;
            lock.lock();
            continue;
        }
        if (due == 0)
            sendCondition.wait(lock);
        else
            sendCondition.wait_until(lock, std::chrono::steady_clock::time_point(
                                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::nanoseconds(due))));
    }
    txEnded = true;
}

void Connection::rxThreadRoutine() {
    while (!rxStop.load()) {
        MessageHeader* message = transport->readMsg();
        if (!message)
            break;
        lastReceiveTime = steadyNanoseconds();
        switch (message->type) {
        case MSG_TIME_REQUEST:
            handleTimeRequest(message);
            break;
        case MSG_PING_ACK:
            handlePingAck(message);
            break;
        default:
            // Only this thread waits for the handler to be stored, and only
            // the close (after joining this thread) clears it.
            if (protocolHandler)
                protocolHandler->receive(message);
            else if (message->type == MSG_CLIENT_LOGIN_ACK && !(state.load() & CONNECTION_LOGGED_IN))
                handleLoginAck(message);
            else
                MessageHeader::release(message);
        }
    }
    rxEnded = true;
    // The server ended the stream (or reset it, or sent what cannot be
    // read): nothing more can arrive, so the connection closes now, along
    // the path of a ping time-out, instead of waiting for that time-out.
    // A close of our own has stopped this thread and needs no request.
    if (!rxStop.load() && !closing.load())
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
}

// ---- login, ping and time ----------------------------------------------------

void Connection::handleLoginAck(MessageHeader* reply) {
    // Freed on every way out, a failed allocation too.
    const MessagePtr owned(reply);
    if (closing.load())
        return;
    bindToProtocolHandler(reply);
    state.fetch_or(CONNECTION_LOGGED_IN);
    postConnectionEvent();
}

void Connection::bindToProtocolHandler(const MessageHeader* reply) {
    const uint32_t length = reply->length;
    const uint8_t* p = reply->bytes();
    using L = LoginReplyLayout;
    if (length < L::MINIMUM) {
        // The fixed fields need that many bytes; reading them from a shorter
        // reply would read past the message.
        wxLogError("Login reply from server too short (%u bytes), connection %u not logged in", length,
                   unsigned(connectionId));
        return;
    }
    if (p[L::PROTOCOL_VERSION] != PROTOCOL_VERSION) {
        wxLogError("Protocol version %d is not handled. You need to upgrade your client AND server. Please visit %s "
                   "to download",
                   int(p[L::PROTOCOL_VERSION]), DOWNLOAD_ADDRESS);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        serverSerial = getText(p + L::SERVER_SERIAL, L::SERVER_SERIAL_SIZE);
        std::memcpy(uuid.data(), p + L::UUID, uuid.size());
        serverMajor = p[L::VERSION_MAJOR];
        serverMinor = p[L::VERSION_MINOR];
        serverRevision = p[L::VERSION_REVISION];
        if (p[L::SERVER_NAME] != 0)
            serverName = getText(p + L::SERVER_NAME, L::SERVER_NAME_SIZE);
        // Older servers send less; what they do not send keeps its value.
        if (length >= L::REMOTE_ADMIN_FROM) {
            remoteAdmin = p[L::REMOTE_ADMIN] == 1;
            if (length >= L::HOSTNAME_FROM) {
                hostname = getText(p + L::HOSTNAME, L::HOSTNAME_SIZE);
                if (length >= L::INTERFACE_NAME_FROM) {
                    interfaceName = getText(p + L::INTERFACE_NAME, L::INTERFACE_NAME_SIZE);
                    if (length >= L::ONDREL_FROM) {
                        ondrelAvailable = p[L::ONDREL_AVAILABLE] != 0;
                        ondrelEnabled = p[L::ONDREL_ENABLED] != 0;
                        std::memcpy(ondrelId.data(), p + L::ONDREL_ID, ondrelId.size());
                        if (length >= L::ONDREL_PIN_FROM) {
                            std::memcpy(ondrelPin.data(), p + L::ONDREL_PIN, ondrelPin.size());
                            ondrelAuthorized = p[L::ONDREL_AUTHORIZED];
                            if (length >= L::UASP_FROM)
                                serverSupportsUasp = p[L::UASP] != 0;
                        }
                    }
                }
            }
        }
    }

    // The protocol handler is made on the main thread; wait for it there,
    // or until the connection is asked to close (or the exit cancels the
    // request).
    std::shared_ptr<MainThreadRequest<bool>> request = MainThreadRequest<bool>::create();
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested)
            return;
        handlerRequest = request;
    }
    if (!AppEventBus::postConnectionId(APP_EVENT_CREATE_PROTOCOL_HANDLER, connectionId))
        return;
    request->wait();
}

void Connection::pingWhenDue() {
    std::lock_guard<std::mutex> lock(pingMutex);
    const int64_t due = nextPingTime.load();
    const int64_t now = steadyNanoseconds();
    if (due == 0 || now < due)
        return;
    if (closing.load()) {
        nextPingTime = 0;
        return;
    }
    // An interval after a ping: whole seconds of silence, as the time-out
    // is given.
    if (pingSent && now / NANOSECONDS_PER_SECOND - lastReceiveTime.load() / NANOSECONDS_PER_SECOND >= pingTimeout) {
        nextPingTime = 0;
        wxLogMessage("Server ping timeout, shutting down connection %u...", unsigned(connectionId));
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
        return;
    }
    pingSent = true;
    pingSentTime = now;
    // A whole interval of at least one second: 0 would ping without pause.
    nextPingTime = now + std::max(pingInterval, 1) * NANOSECONDS_PER_SECOND;
    if (MessageHeader* ping = buildPingMessage())
        sendMessage(ping);
}

void Connection::pingWhileWriting() {
    const int64_t due = nextPingTime.load();
    if (writing.load() && due != 0 && steadyNanoseconds() >= due)
        pingWhenDue();
}

void Connection::handlePingAck(MessageHeader* ack) {
    const int64_t now = steadyNanoseconds();
    lastReceiveTime = now;
    MessageHeader::release(ack);
    // The samples are for the latency graph and the statistics log; while
    // neither is open (always, in the daemon) the main thread is not woken
    // for them.
    if (!AppEventBus::hasListener(APP_EVENT_LATENCY_STATISTIC.id))
        return;
    const wxString name = getServerName();
    const int64_t roundTrip = now - pingSentTime.load();
    AppEventBus::post(APP_EVENT_LATENCY_STATISTIC,
                      ConnectionLatencyStatisticPayload(connectionId, float(double(roundTrip) / 1000000.0), name));
}

void Connection::handleTimeRequest(MessageHeader* request) {
    MessageHeader::release(request);
    if (MessageHeader* answer = buildTimeAck(time(nullptr)))
        sendMessage(answer);
}
