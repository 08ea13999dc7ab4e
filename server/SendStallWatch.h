#pragma once

class Connection;

// One thread for the whole process that keeps the ping going for a
// connection whose send thread is held in a write: a server that stops
// reading fills the socket, the write blocks, and the send thread, which
// otherwise queues each ping and times the server's silence, cannot. Once
// a second the watch asks every logged connection to ping if one is due
// while it writes (Connection::pingWhileWriting), so such a server is still
// closed at its ping time-out. The thread starts with the first connection
// and sleeps without a time-out while there is none.
//
// A connection is added once its send thread runs and removed by its
// close; remove() returns only when the watch no longer uses it.
class SendStallWatch {
public:
    // False, with a log line, when the watch's thread cannot start.
    static bool add(Connection* connection);
    static void remove(Connection* connection);
};
