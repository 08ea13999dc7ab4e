#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// The baseline of the bridge benchmark: the least any user-space hop between
// two stream sockets can do. One thread per direction reads what arrives on
// one socket and writes it unchanged to the other (read -> write, a 256 KiB
// buffer each, no parsing, no queue). When one side ends, the relay passes
// the end on to the other side's write direction.
class ByteRelay {
public:
    // Takes ownership of both descriptors.
    ByteRelay(int sideA, int sideB);
    ~ByteRelay();
    ByteRelay(const ByteRelay&) = delete;
    ByteRelay& operator=(const ByteRelay&) = delete;

    // Ends both directions and waits for the threads.
    void stop();

    uint64_t bytesRelayed() const { return relayed; }

private:
    void pump(int from, int to);

    int a, b;
    std::atomic<uint64_t> relayed{0};
    std::thread aToB, bToA;
};
