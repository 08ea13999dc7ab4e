#pragma once

#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"

#include <wx/object.h>
#include <wx/string.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <cstddef>
#include <cstdint>

class Application;

// The abstract byte transport of one server connection. It owns the stream
// (supplied by a derived class) and turns it into a stream of messages:
// sendMsg frames one message, LZ4-compressing it above the configured limit,
// and writes it whole (sendMsgs does the same for several messages with as
// few writes as the stream allows); readMsg reads one frame, checks it,
// decompresses it and returns the message as a fresh heap block.
//
// Reads go through a read-ahead buffer: one read from the stream picks up
// whatever the peer has sent so far, often several frames, and the following
// readMsg calls take them from there. Large bodies are read straight into the
// block that is handed out.
//
// readMsg runs only on the connection's receive thread, sendMsg and sendMsgs
// only on the thread that holds the connection's send token (its send
// thread, or a device thread writing a transfer itself); each side uses its
// own buffers, so no lock is taken here.
class Transport : public wxObject {
public:
    Transport(Application* application, const wxString& host, int port, bool secure,
              const uint8_t* transportId = nullptr);
    ~Transport() override;

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The stream operations of the derived class.
    virtual bool isClosed() = 0;
    virtual wxString connect() = 0;
    // Whether the connection must call connect() (on its connect thread)
    // before the stream carries messages: a transport that is not connected
    // yet, or one over an accepted socket that still has a handshake to run.
    virtual bool needsConnect() { return isClosed(); }
    virtual void close() = 0;
    virtual wxString getPeerCertificateInfo() = 0;
    virtual void freeSSL() = 0;
    virtual int getLastSSLError() = 0;
    // Reads exactly n bytes of a plain stream unless it ends or fails.
    virtual long recv(void* buffer, size_t n) = 0;
    // Reads what a plain stream holds, at least one byte and at most n,
    // waiting only while it holds nothing.
    virtual long recvAvailable(void* buffer, size_t n) = 0;
    virtual long recvSSL(void* buffer, size_t n) = 0;
    virtual long sendPlain(const void* bytes, size_t n) = 0;
    // One gathered write of a plain stream; it may write less than all.
    virtual long sendPlainv(const struct iovec* parts, int count) = 0;
    virtual long sendSSL(const void* bytes, size_t n) = 0;
    virtual int getPeerName(struct sockaddr* address, socklen_t* addressLength) = 0;

    // The owning connection; from then on its flags steer reads and logging.
    void setConnection(ConnectionFlags* owner) { connection = owner; }

    const wxString& getHost() const { return host; }
    int getPort() const { return port; }
    bool isSecure() const { return secure; }
    const uint8_t* getTransportId() const { return transportId; }
    Application* getApplication() const { return application; }

    // The peer's address in dotted or colon form; empty when it is unknown or
    // not IPv4/IPv6.
    wxString getPeerAddressString();

    // Reads exactly n bytes, first those already read ahead: > 0 when all
    // arrived, 0 on peer close, stop request or n == 0, < 0 on error (errno
    // set).
    int readFully(void* buffer, size_t n);
    // Writes all n bytes: > 0 when done, else the failing write's result.
    int writeFully(const void* bytes, size_t n);
    // Writes all parts in order: plain streams with gathered writes (a
    // write cut short goes on where it stopped), TLS in writes of at most
    // TLS_COALESCE_SIZE bytes gathered in coalesceBuffer, a part at least
    // that large on its own. The parts may be changed. Results as for
    // writeFully.
    int writeGathered(struct iovec* parts, int count, uint8_t*& coalesceBuffer, uint32_t& coalesceCapacity);

    // Frames and writes one message. On success the message is freed and true
    // returned; on failure the caller keeps the message. frameBuffer and
    // frameCapacity belong to the caller (one pair per send thread) and may be
    // replaced by a larger buffer.
    bool sendMsg(MessageHeader* message, uint8_t*& frameBuffer, uint32_t& frameCapacity);

    // Frames and writes count messages (at most MAX_BATCH) in their order,
    // as sendMsg would one after the other, with as few writes as the
    // stream allows. True when all were written. Never frees a message: the
    // caller keeps them all, written or not. A message too big to send is
    // refused as sendMsg refuses it, after those before it were written.
    bool sendMsgs(MessageHeader* const* messages, size_t count, uint8_t*& frameBuffer, uint32_t& frameCapacity);

    // The most messages sendMsgs takes at once.
    static constexpr size_t MAX_BATCH = 64;
    // The read-ahead buffer; a rest of a plain body at least
    // DIRECT_READ_SIZE long is read straight into its message.
    static constexpr uint32_t READ_AHEAD_SIZE = 128 * 1024;
    static constexpr uint32_t DIRECT_READ_SIZE = 16 * 1024;
    // The most bytes one TLS write gathers from small parts.
    static constexpr uint32_t TLS_COALESCE_SIZE = 64 * 1024;

    // Reads one frame and returns its message (owned by the caller), or null
    // when the stream ended, failed or carried a corrupt frame.
    MessageHeader* readMsg();

    // Releases the TLS state and the working buffers; called after both
    // threads of the connection have ended.
    void freeBuffers();

private:
    uint16_t logId() const { return connection ? connection->connectionId : 0; }
    int lastErrorNumber(int savedErrno);
    void logReadFailure(int result, int savedErrno, const char* whatFailed);
    static bool grow(uint8_t*& buffer, uint32_t& capacity, uint32_t needed);
    void logSendFailure(int result, int savedErrno);
    uint32_t readAheadBytes() const { return readEnd - readStart; }
    // Reads from the stream until at least needed (at most READ_AHEAD_SIZE)
    // bytes are read ahead, in one place; results as for readFully.
    int fillReadAhead(uint32_t needed);
    // One read of at most n bytes (TLS, or plain with EAGAIN retried; with
    // whatHasArrived a plain read takes what has arrived): the count read,
    // 0 when the stream has ended or a stop was asked for, below 0 on a
    // failure.
    long receiveSome(uint8_t* to, size_t n, bool whatHasArrived);
    // Takes n bytes from the read-ahead buffer and then from the stream.
    int readBody(uint8_t* destination, uint32_t n);

    int compressionLimit = 384;
    uint8_t* receiveBuffer = nullptr;
    uint8_t* compressionBuffer = nullptr;
    uint8_t* readAhead = nullptr;
    uint32_t readStart = 0;
    uint32_t readEnd = 0;
    uint32_t receiveCapacity = 0;
    uint32_t compressionCapacity = 0;
    wxString host;
    int port = 0;
    bool secure = false;
    ConnectionFlags* connection = nullptr;
    Application* application = nullptr;
    uint8_t transportId[16] = {};
};
