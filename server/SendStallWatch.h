#pragma once

#include <atomic>

class Connection;

// One thread for the whole process that keeps the ping going for a
// connection whose send thread is held in a write: a server that stops
// reading fills the socket, the write blocks, and the send thread, which
// otherwise queues each ping and times the server's silence, cannot. Once
// per ping interval (the shortest of its connections), and only while some
// send thread writes, the watch asks every connection to ping if one is due
// while it writes (Connection::pingWhileWriting), so such a server is still
// closed at its ping time-out, at most an interval late. The thread starts
// with the first connection and sleeps without a time-out while there is
// none.
//
// A connection is added once its send thread runs and removed by its
// close; remove() returns only when the watch no longer uses it.
class SendStallWatch {
public:
    // False, with a log line, when the watch's thread cannot start.
    static bool add(Connection* connection);
    static void remove(Connection* connection);

    // Around every write of a send thread: the watch looks at the
    // connections only while some send thread writes.
    static void writeStarted() { writers.fetch_add(1, std::memory_order_relaxed); }
    static void writeEnded() { writers.fetch_sub(1, std::memory_order_relaxed); }
    static bool anyWriting() { return writers.load(std::memory_order_relaxed) != 0; }

private:
    static std::atomic<int> writers;
};
