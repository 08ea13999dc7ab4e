/*
 * Decides whether a connection's log record may be written, charging it to the connection's own
 * window and then to the one shared by all.
 */
#include "server/ServerLogLimit.h"

#include <wx/log.h>

std::mutex ServerLogLimit::totalMutex;
ServerLogLimit::Window ServerLogLimit::total;

// With 160 KiB allowed, 100 KiB followed by 70 KiB refuses the second, while a first record of 200
// KiB passes and uses up that second.
bool ServerLogLimit::Window::take(Clock::time_point now, size_t n, unsigned maxRecords, size_t maxCharacters) {
    if (now - start >= std::chrono::seconds(1)) {
        start = now;
        records = 0;
        characters = 0;
    }
    // A record longer than a second's characters still goes out alone.
    if (records >= maxRecords || (records > 0 && characters + n > maxCharacters))
        return false;
    records += 1;
    characters += n;
    return true;
}

ServerLogLimit::~ServerLogLimit() {
    if (suppressed)
        logSuppressed(suppressed);
}

bool ServerLogLimit::admit(size_t characters) {
    const Clock::time_point now = Clock::now();
    unsigned long before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The connection's own window first: a connection over its own
        // allowance takes nothing from the others' share.
        Window ownAfter = own;
        // Charged on a copy, so a record the shared window refuses costs the connection nothing.
        bool admitted = ownAfter.take(now, characters, RECORDS_PER_SECOND, CHARACTERS_PER_SECOND);
        if (admitted) {
            std::lock_guard<std::mutex> totalLock(totalMutex);
            admitted = total.take(now, characters, TOTAL_RECORDS_PER_SECOND, TOTAL_CHARACTERS_PER_SECOND);
        }
        if (!admitted) {
            suppressed += 1;
            return false;
        }
        own = ownAfter;
        before = suppressed;
        suppressed = 0;
    }
    // Logged after both locks are released, so a slow log holds up no other caller.
    if (before)
        logSuppressed(before);
    return true;
}

void ServerLogLimit::logSuppressed(unsigned long count) {
    wxLogMessage("... %lu log records of server connection %u suppressed", count, unsigned(connectionId));
}
