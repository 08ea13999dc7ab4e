#include "server/Connection.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/ServerConfigChangedEvent.h"
#include "foundation/SetDebugLevelPayload.h"
#include "foundation/Utilities.h"
#include "server/MessageType.h"
#include "server/ProtocolHandler.h"
#include "server/Transport.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char* const Connection::DOWNLOAD_ADDRESS = "https://www.harlune.example/download";

namespace {

// Sizes of the login message and of the fixed part of its reply.
constexpr uint32_t LOGIN_LENGTH = 128;
constexpr uint32_t LOGIN_FIELD = 64;
constexpr uint32_t LOGIN_ACK_MINIMUM = 187;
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

int64_t wholeSeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

Connection::Connection(Transport* transport, Application* application, const wxString& serverSerial,
                       uint16_t connectionId, const ClientDriverRef& clientDriverRef)
    : serverSerial(serverSerial), clientDriverRef(clientDriverRef), application(application), transport(transport) {
    this->connectionId = connectionId;
    lastReceiveTime = std::chrono::steady_clock::now();
    pingSentTime = lastReceiveTime;
    transport->setConnection(this);
    if (application) {
        pingInterval = application->configGetInt("/Transport/PingInterval", 3);
        pingTimeout = application->configGetInt("/Transport/PingTimeout", 10);
    }
    bindEvents();
    postConnectionEvent();
    if (transport->isClosed()) {
        connectThread = std::thread(&Connection::connectThreadRoutine, this);
    } else {
        // A socket that a server opened towards us: no thread of this
        // connection exists yet, so the main thread may take the lock.
        std::lock_guard<std::mutex> lock(stateMutex);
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
    delete transport;
}

void Connection::bindEvents() {
    if (!wxAppConsole::GetInstance())
        return;
    wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Connection::handleCloseConnection, this, APP_EVENT_CLOSE_CONNECTION);
    wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Connection::handleServerConfigChanged, this, APP_EVENT_SERVER_CONFIG_CHANGED);
    wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Connection::handleSetServerDebug, this, APP_EVENT_SET_SERVER_DEBUG);
    wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Connection::handleCreateProtocolHandler, this, APP_EVENT_CREATE_PROTOCOL_HANDLER);
    eventsBound = true;
}

void Connection::unbindEvents() {
    if (!eventsBound || !wxAppConsole::GetInstance())
        return;
    wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Connection::handleCloseConnection, this, APP_EVENT_CLOSE_CONNECTION);
    wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Connection::handleServerConfigChanged, this, APP_EVENT_SERVER_CONFIG_CHANGED);
    wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Connection::handleSetServerDebug, this, APP_EVENT_SET_SERVER_DEBUG);
    wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Connection::handleCreateProtocolHandler, this, APP_EVENT_CREATE_PROTOCOL_HANDLER);
    eventsBound = false;
}

// ---- queries ---------------------------------------------------------------

void Connection::sendMessage(MessageHeader* message) {
    bool refused = false, firstRefusal = false;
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
        }
    }
    if (!refused) {
        sendCondition.notify_one();
        return;
    }
    MessageHeader::release(message);
    if (firstRefusal) {
        wxLogMessage("Server connection %u does not read what is sent to it (%lu bytes waiting), closing it",
                     unsigned(connectionId), (unsigned long)waiting);
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
    }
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

bool Connection::getRemoteAdmin() const {
    std::lock_guard<std::mutex> lock(infoMutex);
    return remoteAdmin;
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
    std::lock_guard<std::mutex> lock(loginMutex);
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
        // rendezvous), so the main thread never waits for it.
        std::thread(&Connection::disconnectThreadRoutine, this).detach();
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
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested || protocolHandler)
            return;  // a close came first: no handler, no bindings
    }
    ProtocolHandler* handler = new ProtocolHandler(this, clientDriverRef);
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        protocolHandler = handler;
    }
    handlerCondition.notify_all();
}

bool Connection::requestClose() {
    ProtocolHandler* handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        if (closeRequested)
            return false;
        closeRequested = true;
        closing = true;
        handler = protocolHandler;
    }
    // A receive thread waiting for the protocol handler gives up waiting.
    handlerCondition.notify_all();
    if (handler)
        handler->unbindRequestEvents();
    return true;
}

// ---- closing -----------------------------------------------------------------

void Connection::disconnectThreadRoutine() {
    disconnect(true);
    // The manager may delete the connection from the closed snapshot on;
    // its destructor waits for this mark.
    std::lock_guard<std::mutex> lock(disconnectMutex);
    disconnectRunning = false;
    disconnectCondition.notify_all();
}

void Connection::disconnect(bool postClosed) {
    // Threads that wait for the state lock give up once they see this.
    closing = true;
    std::unique_lock<std::mutex> lock(stateMutex);
    if (state.load() == CONNECTION_CLOSED)
        return;
    // Closed first, so that blocked reads and writes return.
    transport->close();
    if (connectThread.joinable())
        connectThread.join();
    if (receiveThread.joinable()) {
        rxStop.exchange(true);
        receiveThread.join();
    }
    if (pingThread.joinable()) {
        {
            std::lock_guard<std::mutex> wait(pingWaitMutex);
            pingStop.exchange(true);
        }
        pingWaitCondition.notify_all();
        pingThread.join();
    }
    if (sendThread.joinable()) {
        sendMessage(nullptr);
        sendThread.join();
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
    lock.unlock();
    if (postClosed)
        postConnectionEvent();
}

// Takes the state lock unless the connection is closing; a thread that
// the close will join must not wait for the lock that the close holds. The
// lock is rarely contended here (a login reply racing the end of the
// connect), so a short poll does.
static bool lockUnlessClosing(std::mutex& mutex, const std::atomic<bool>& closing) {
    while (!mutex.try_lock()) {
        if (closing.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- connect -----------------------------------------------------------------

void Connection::connectThreadRoutine() {
    if (!lockUnlessClosing(stateMutex, closing))
        return;
    std::lock_guard<std::mutex> lock(stateMutex, std::adopt_lock);
    if (closing.load())
        return;
    setState(CONNECTION_CONNECTING);
    postConnectionEvent();
    const wxString text = transport->connect();
    if (text.empty())
        onConnected();
    else
        closeOnConnectError(text);
}

void Connection::closeOnConnectError(const wxString& text) {
    error = true;
    wxLogMessage("%s", text);
    const uint16_t id = connectionId;
    std::thread([id] {
        std::this_thread::sleep_for(std::chrono::seconds(CONNECT_ERROR_CLOSE_DELAY));
        AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, id);
    }).detach();
}

void Connection::onConnected() {
    setState(CONNECTION_CONNECTED);
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        connectedTime = int32_t(localSeconds());
    }
    postConnectionEvent();
    sendThread = std::thread(&Connection::txThreadRoutine, this);
    receiveThread = std::thread(&Connection::rxThreadRoutine, this);
    if (MessageHeader* login = buildLoginMessage())
        sendMessage(login);
    pingThread = std::thread(&Connection::serverPingThreadRoutine, this);
}

// ---- send and receive --------------------------------------------------------

void Connection::txThreadRoutine() {
    uint8_t* frameBuffer = nullptr;
    uint32_t frameCapacity = 0;
    // Everything queued when the thread wakes goes out together, in as few
    // writes as the transport allows; the bytes on the stream are the same
    // as message by message.
    std::vector<MessageHeader*> batch;
    batch.reserve(Transport::MAX_BATCH);
    bool stop = false;
    while (!stop) {
        {
            std::unique_lock<std::mutex> lock(sendMutex);
            sendCondition.wait(lock, [this] { return !sendQueue.empty(); });
            size_t bytes = 0;
            while (!sendQueue.empty() && batch.size() < Transport::MAX_BATCH && bytes < MAX_BATCH_BYTES) {
                MessageHeader* message = sendQueue.front();
                sendQueue.pop_front();
                if (message)
                    sendQueueBytes -= std::min(sendQueueBytes, message->totalSize() + QUEUED_MESSAGE_OVERHEAD);
                if (!message) {
                    // The stop mark: what was queued before it still goes.
                    stop = true;
                    break;
                }
                batch.push_back(message);
                bytes += message->totalSize();
            }
        }
        const bool sent = batch.empty() || transport->sendMsgs(batch.data(), batch.size(), frameBuffer, frameCapacity);
        for (MessageHeader* message : batch)
            MessageHeader::release(message);
        batch.clear();
        if (!sent)
            break;
    }
    std::free(frameBuffer);
    txEnded = true;
}

void Connection::rxThreadRoutine() {
    while (!rxStop.load()) {
        MessageHeader* message = transport->readMsg();
        if (!message)
            break;
        {
            std::lock_guard<std::mutex> lock(rxTimeMutex);
            lastReceiveTime = std::chrono::steady_clock::now();
        }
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
                protocolHandler->queueReceivedMessage(message);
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
    if (!lockUnlessClosing(stateMutex, closing)) {
        MessageHeader::release(reply);
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex, std::adopt_lock);
    bindToProtocolHandler(reply);
    state.fetch_or(CONNECTION_LOGGED_IN);
    postConnectionEvent();
    MessageHeader::release(reply);
}

void Connection::bindToProtocolHandler(const MessageHeader* reply) {
    const uint32_t length = reply->length;
    const uint8_t* p = reply->bytes();
    if (length < LOGIN_ACK_MINIMUM) {
        // The fixed fields need that many bytes; reading them from a shorter
        // reply would read past the message.
        wxLogError("Login reply from server too short (%u bytes), connection %u not logged in", length,
                   unsigned(connectionId));
        return;
    }
    if (p[33] != PROTOCOL_VERSION) {
        wxLogError("Protocol version %d is not handled. You need to upgrade your client AND server. Please visit %s "
                   "to download",
                   int(p[33]), DOWNLOAD_ADDRESS);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(infoMutex);
        serverSerial = getText(p + 162, 37);
        std::memcpy(uuid.data(), p + 201, uuid.size());
        serverMajor = p[217];
        serverMinor = p[218];
        serverRevision = p[219];
        if (p[34] != 0)
            serverName = getText(p + 34, 128);
        // Older servers send less; what they do not send keeps its value.
        if (length >= 188) {
            remoteAdmin = p[220] == 1;
            if (length >= 444) {
                hostname = getText(p + 221, 256);
                if (length >= 700) {
                    interfaceName = getText(p + 477, 256);
                    if (length >= 718) {
                        ondrelAvailable = p[733] != 0;
                        ondrelEnabled = p[734] != 0;
                        std::memcpy(ondrelId.data(), p + 735, ondrelId.size());
                        if (length >= 723) {
                            std::memcpy(ondrelPin.data(), p + 751, ondrelPin.size());
                            ondrelAuthorized = p[755];
                            if (length >= 724)
                                serverSupportsUasp = p[756] != 0;
                        }
                    }
                }
            }
        }
    }

    // The protocol handler is made on the main thread; wait for it there,
    // or until the connection is asked to close.
    std::unique_lock<std::mutex> lock(handlerMutex);
    if (closeRequested)
        return;
    if (!AppEventBus::postConnectionId(APP_EVENT_CREATE_PROTOCOL_HANDLER, connectionId))
        return;
    handlerCondition.wait(lock, [this] { return protocolHandler != nullptr || closeRequested; });
}

void Connection::serverPingThreadRoutine() {
    // A whole interval of at least one second: 0 would ping without pause.
    const auto interval = std::chrono::seconds(std::max(pingInterval, 1));
    while (!pingStop.load()) {
        {
            std::lock_guard<std::mutex> lock(pingTimeMutex);
            pingSentTime = std::chrono::steady_clock::now();
        }
        if (MessageHeader* ping = buildPingMessage())
            sendMessage(ping);
        {
            std::unique_lock<std::mutex> lock(pingWaitMutex);
            pingWaitCondition.wait_for(lock, interval, [this] { return pingStop.load(); });
        }
        if (pingStop.load())
            break;
        const int64_t now = wholeSeconds(std::chrono::steady_clock::now());
        std::lock_guard<std::mutex> lock(rxTimeMutex);
        if (now - wholeSeconds(lastReceiveTime) >= pingTimeout) {
            wxLogMessage("Server ping timeout, shutting down connection %u...", unsigned(connectionId));
            AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, connectionId);
            return;
        }
    }
}

void Connection::handlePingAck(MessageHeader* ack) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(rxTimeMutex);
        lastReceiveTime = now;
    }
    const wxString name = getServerName();
    int64_t roundTrip;
    {
        std::lock_guard<std::mutex> lock(pingTimeMutex);
        roundTrip = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pingSentTime).count();
    }
    AppEventBus::post(APP_EVENT_LATENCY_STATISTIC,
                      ConnectionLatencyStatisticPayload(connectionId, float(double(roundTrip) / 1000000.0), name));
    MessageHeader::release(ack);
}

void Connection::handleTimeRequest(MessageHeader* request) {
    MessageHeader::release(request);
    if (MessageHeader* answer = buildTimeAck(time(nullptr)))
        sendMessage(answer);
}
