#pragma once

#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"

#include <wx/object.h>
#include <wx/string.h>

#include <sys/socket.h>
#include <cstdint>

class Application;

// The abstract byte transport of one server connection. It owns the stream
// (supplied by a derived class) and turns it into a stream of messages:
// sendMsg frames one message, LZ4-compressing it above the configured limit,
// and writes it whole; readMsg reads one frame, checks it, decompresses it and
// returns the message as a fresh heap block.
//
// readMsg runs only on the connection's receive thread, sendMsg only on its
// send thread; each uses its own buffers, so no lock is taken here.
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
    virtual void close() = 0;
    virtual wxString getPeerCertificateInfo() = 0;
    virtual void freeSSL() = 0;
    virtual int getLastSSLError() = 0;
    virtual long recv(void* buffer, size_t n) = 0;
    virtual long recvSSL(void* buffer, size_t n) = 0;
    virtual long sendPlain(const void* bytes, size_t n) = 0;
    virtual long sendSSL(const void* bytes, size_t n) = 0;
    virtual int getPeerName(struct sockaddr* address, socklen_t* addressLength) = 0;

    // The owning connection; from then on its flags steer reads and logging.
    void setConnection(ConnectionFlags* owner) { connection = owner; }
    ConnectionFlags* getConnection() const { return connection; }

    const wxString& getHost() const { return host; }
    int getPort() const { return port; }
    bool isSecure() const { return secure; }
    const uint8_t* getTransportId() const { return transportId; }
    int getCompressionLimit() const { return compressionLimit; }
    Application* getApplication() const { return application; }

    // The peer's address in dotted or colon form; empty when it is unknown or
    // not IPv4/IPv6.
    wxString getPeerAddressString();

    // Reads exactly n bytes: > 0 when all arrived, 0 on peer close, stop
    // request or n == 0, < 0 on error (errno set).
    int readFully(void* buffer, size_t n);
    // Writes all n bytes: > 0 when done, else the failing write's result.
    int writeFully(const void* bytes, size_t n);

    // Frames and writes one message. On success the message is freed and true
    // returned; on failure the caller keeps the message. frameBuffer and
    // frameCapacity belong to the caller (one pair per send thread) and may be
    // replaced by a larger buffer.
    bool sendMsg(MessageHeader* message, uint8_t*& frameBuffer, uint32_t& frameCapacity);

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

    int compressionLimit = 384;
    uint8_t* receiveBuffer = nullptr;
    uint8_t* decompressionBuffer = nullptr;
    uint8_t* compressionBuffer = nullptr;
    uint32_t receiveCapacity = 0;
    uint32_t decompressionCapacity = 0;
    uint32_t compressionCapacity = 0;
    wxString host;
    int port = 0;
    bool secure = false;
    ConnectionFlags* connection = nullptr;
    Application* application = nullptr;
    uint8_t transportId[16] = {};
};
