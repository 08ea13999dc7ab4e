#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

// What one server connection may make the client log: the records that a
// server's messages lead to (its message texts, malformed or unhandled
// messages, answers nobody asked for) are let through at most
// RECORDS_PER_SECOND and CHARACTERS_PER_SECOND each second, and those of all
// connections together at most TOTAL_RECORDS_PER_SECOND and
// TOTAL_CHARACTERS_PER_SECOND, so that no server can fill the disk with the
// log. Records beyond are counted, not written; the count is logged once,
// as "... N log records of server connection C suppressed", with the next
// record let through or when the connection ends. Any thread.
class ServerLogLimit {
public:
    static constexpr unsigned RECORDS_PER_SECOND = 20;
    // Room for two texts of the longest length that is shown
    // (MessageReader::MAX_DISPLAY_TEXT_BYTES) and more short records.
    static constexpr size_t CHARACTERS_PER_SECOND = 160 * 1024;
    static constexpr unsigned TOTAL_RECORDS_PER_SECOND = 200;
    static constexpr size_t TOTAL_CHARACTERS_PER_SECOND = 1024 * 1024;

    explicit ServerLogLimit(uint16_t connectionId) : connectionId(connectionId) {}
    // Logs the count of records still suppressed.
    ~ServerLogLimit();

    ServerLogLimit(const ServerLogLimit&) = delete;
    ServerLogLimit& operator=(const ServerLogLimit&) = delete;

    // Whether a record of that many characters may be written now; when
    // it may, the count of earlier suppressed records is logged first.
    bool admit(size_t characters);

private:
    using Clock = std::chrono::steady_clock;
    // One second's allowance.
    struct Window {
        Clock::time_point start{};
        unsigned records = 0;
        size_t characters = 0;
        // Takes the record when the window (renewed once a second is over)
        // has room for it.
        bool take(Clock::time_point now, size_t n, unsigned maxRecords, size_t maxCharacters);
    };
    void logSuppressed(unsigned long count);

    const uint16_t connectionId;
    std::mutex mutex;
    Window own;
    unsigned long suppressed = 0;  // guarded by mutex

    static std::mutex totalMutex;
    static Window total;  // guarded by totalMutex
};
