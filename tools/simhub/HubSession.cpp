/*
 * Runs one client connection over a plain or TLS socket. The reader thread fills a receive buffer,
 * cuts it into frames, unpacks them and hands each message to the hub, whose handlers may answer
 * through send. Outgoing frames gather in one buffer guarded by writeMutex; the reader flushes it
 * after each batch, while other threads flush at once. The reader also does the teardown when its
 * loop ends, and finish must have joined it before the descriptor is closed by the destructor.
 */
#include "HubSession.h"

#include "SimHub.h"

#include <lz4.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Only prepares the TLS stream; the handshake runs on the reader thread, so a slow client does not
// hold up whoever creates the session.
HubSession::HubSession(SimHub& hub, int descriptor, int id) : hub(hub), descriptor(descriptor), sessionId(id) {
    if (hub.tls())
        tls = std::make_unique<HubTlsStream>(*hub.tls(), descriptor);
}

HubSession::~HubSession() {
    // The reader has to be gone before the descriptor is closed, or it could go on using a number
    // the system has given to another socket.
    finish();
    if (descriptor >= 0)
        ::close(descriptor);
}

void HubSession::finish() {
    // Wakes a reader that is blocked waiting for data; the join below would otherwise wait for the
    // client to act.
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
    // A thread cannot join itself, so a call made from the reader only shuts the socket down.
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
}

void HubSession::start() {
    reader = std::thread(&HubSession::run, this);
}

std::string HubSession::loginUser() const {
    std::lock_guard<std::mutex> lock(loginMutex);
    return user;
}

std::string HubSession::loginHost() const {
    std::lock_guard<std::mutex> lock(loginMutex);
    return host;
}

void HubSession::setLogin(const std::string& u, const std::string& h) {
    // User, host and flag change under one lock, so a caller that has seen loggedIn return true
    // also reads the names of that login.
    std::lock_guard<std::mutex> lock(loginMutex);
    user = u;
    host = h;
    loginSeen = true;
}

bool HubSession::loggedIn() const {
    std::lock_guard<std::mutex> lock(loginMutex);
    return loginSeen;
}

std::array<uint8_t, 16> HubSession::connectionUuid() const {
    std::array<uint8_t, 16> uuid = hub.options().uuid;
    // Session 258 (0x0102) flips byte 14 by 1 and byte 15 by 2. Only the low 16 bits of the number
    // count, so ids repeat after 65536 sessions.
    uuid[14] ^= static_cast<uint8_t>(sessionId >> 8);
    uuid[15] ^= static_cast<uint8_t>(sessionId);
    return uuid;
}

std::array<uint8_t, 4> HubSession::peerIpv4() const {
    std::array<uint8_t, 4> ip{};
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // One copy serves both the check and the call, as the reader may set the descriptor to -1 in
    // between.
    const int fd = descriptor;
    if (fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.ss_family == AF_INET)
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    return ip;
}

bool HubSession::send(const HubMessage& message) {
    return send(message, hub.options().compression);
}

bool HubSession::send(const HubMessage& message, HubWire::Compression mode) {
    std::lock_guard<std::mutex> lock(writeMutex);
    // Appending under the lock keeps frames from different threads whole and in one order.
    HubWire::appendFrame(out, message.bytes.data(), message.bytes.size(), mode, hub.options().compressionLimit);
    // For the reader, the result says only that the session is open, not that the frame was
    // written; a write failure shows up later in run.
    if (std::this_thread::get_id() == readerId)
        return open;  // flushed when the reader has handled what arrived
    return flushLocked();
}

bool HubSession::sendRaw(const void* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(writeMutex);
    auto* p = static_cast<const uint8_t*>(bytes);
    // Goes behind frames already waiting and flushes them too, even on the reader thread, so the
    // order of sending is kept.
    out.insert(out.end(), p, p + n);
    return flushLocked();
}

bool HubSession::writeAll(const uint8_t* bytes, size_t n) {
    if (tls)
        return tls->write(bytes, n);
    size_t done = 0;
    while (done < n) {
        // The socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE that would end the process.
        ssize_t w = ::send(descriptor, bytes + done, n - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

bool HubSession::flushLocked() {
    if (out.empty())
        return true;
    bool ok = writeAll(out.data(), out.size());
    // Emptied even after a failed write; the unsent rest is dropped, not retried.
    out.clear();
    if (out.capacity() > (8u << 20))
        out.shrink_to_fit();  // do not keep a 50 MiB buffer per session
    return ok;
}

void HubSession::close() {
    ::shutdown(descriptor, SHUT_RDWR);
}

void HubSession::abort() {
    // The reset goes out when the last reference to the socket is closed
    // with a zero linger; the reader does that as it ends, woken here.
    aborting = true;
    ::shutdown(descriptor, SHUT_RD);
}

// Parses every complete frame in in[begin, end). Returns false on a frame
// that breaks the protocol; the session then ends.
bool HubSession::parse(std::vector<uint8_t>& in, size_t& begin, size_t end) {
    while (end - begin >= HubWire::FRAME_SIZE) {
        const uint8_t* p = in.data() + begin;
        uint32_t compressed = HubWire::get32(p, 0);
        uint32_t uncompressed = HubWire::get32(p, 4);
        // Checked before any allocation or waiting, so a bad header cannot make the session
        // reserve or await more than MAX_SIZE.
        if (compressed > HubWire::MAX_SIZE || uncompressed > HubWire::MAX_SIZE) {
            hub.noteFault(sessionId, "frame size too large: " + std::to_string(compressed) + "/" +
                                         std::to_string(uncompressed));
            return false;
        }
        // A compressed size of zero marks a plain body, whose length is then the second field.
        size_t body = compressed ? compressed : uncompressed;
        // begin stays at the frame's start, so the next call reads the same header again with more
        // bytes behind it.
        if (end - begin < HubWire::FRAME_SIZE + body)
            return true;  // wait for the rest
        const uint8_t* b = p + HubWire::FRAME_SIZE;
        std::vector<uint8_t> message;
        if (compressed) {
            message.resize(uncompressed);
            int d = LZ4_decompress_safe(reinterpret_cast<const char*>(b), reinterpret_cast<char*>(message.data()),
                                        int(compressed), int(uncompressed));
            if (d < 0) {
                hub.noteFault(sessionId, "LZ4 block does not decompress: " + std::to_string(d));
                return false;
            }
            // The announced size is only the capacity for unpacking; the message shrinks to what
            // came out, and the check below judges that real size.
            message.resize(size_t(d));
        } else {
            message.assign(b, b + body);
        }
        // The sum is made in 64 bits so that a payload length near 2^32 cannot wrap to a small
        // total that happens to match.
        if (message.size() < HubWire::HEADER_SIZE ||
            HubWire::HEADER_SIZE + uint64_t(HubWire::get32(message.data(), HubWire::OFF_LENGTH)) != message.size()) {
            hub.noteFault(sessionId, "frame body of " + std::to_string(message.size()) +
                                         " bytes does not hold exactly one message");
            return false;
        }
        begin += HubWire::FRAME_SIZE + body;
        messagesReceived.fetch_add(1, std::memory_order_relaxed);
        bytesReceived.fetch_add(message.size(), std::memory_order_relaxed);
        hub.dispatch(*this, HubMessage(std::move(message)));
    }
    return true;
}

void HubSession::run() {
    // Set before anything is dispatched, because send compares against it to tell the reader's
    // replies from other threads' messages.
    readerId = std::this_thread::get_id();
    std::vector<uint8_t> in(256 * 1024);
    size_t begin = 0, end = 0;
    std::string why;
    // A failed handshake skips the loop but still passes through the teardown below.
    if (tls && !tls->handshake(hub.options().tlsHandshakeTimeoutMs, &why))
        hub.noteFault(sessionId, "TLS handshake failed: " + why);
    else for (;;) {
        if (begin == end)
            begin = end = 0;
        // Room for the frame that is arriving: grow to hold it whole, or
        // move a partial frame to the front.
        if (end - begin >= HubWire::FRAME_SIZE) {
            uint32_t c = HubWire::get32(in.data() + begin, 0), u = HubWire::get32(in.data() + begin, 4);
            size_t need = HubWire::FRAME_SIZE + size_t(c ? c : u);
            // With 262144 bytes of buffer and begin at 200000, a frame needing 100000 is moved to
            // the front without growing; one needing 300000 enlarges the buffer first.
            if (c <= HubWire::MAX_SIZE && u <= HubWire::MAX_SIZE && need > in.size() - begin) {
                if (need > in.size())
                    in.resize(need);
                std::memmove(in.data(), in.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
        } else if (begin > 0 && in.size() - end < HubWire::FRAME_SIZE) {
            std::memmove(in.data(), in.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        // There is free room here in every case: parse has consumed all whole frames, and the
        // steps above made space for a partial one. A read of zero bytes would return 0 and pass
        // for the end of the stream.
        ssize_t r = tls ? tls->read(in.data() + end, in.size() - end)
                        : ::recv(descriptor, in.data() + end, in.size() - end, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        end += size_t(r);
        bool ok = parse(in, begin, end);
        {
            // Flushes even when parse failed, so replies to the good messages ahead of a bad frame
            // still go out.
            std::lock_guard<std::mutex> lock(writeMutex);
            if (!flushLocked())
                ok = false;
        }
        if (!ok)
            break;
        // Swaps in a new vector because resizing downwards would keep the memory. Done only when
        // no partial frame is left to lose.
        if (in.size() > (1u << 20) && begin == end)
            std::vector<uint8_t>(256 * 1024).swap(in);  // give back a large buffer
    }
    open = false;
    if (aborting) {
        // Holding the write lock keeps senders off the descriptor while it is closed. The stream
        // is detached first, and exchange leaves -1 so that finish and the destructor do not touch
        // the number again.
        std::lock_guard<std::mutex> lock(writeMutex);
        linger l{1, 0};
        setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        if (tls)
            tls->detach();
        ::close(descriptor.exchange(-1));
    } else {
        ::shutdown(descriptor, SHUT_RDWR);
    }
    hub.sessionEnded(*this);
}
