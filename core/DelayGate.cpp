#include "core/DelayGate.h"

#include <condition_variable>
#include <mutex>

namespace {

struct GateState {
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
};

// Never destroyed: detached threads may wait on it until the very end of
// the process.
GateState& gate() {
    static GateState* state = new GateState;
    return *state;
}

} // namespace

bool DelayGate::sleepFor(std::chrono::milliseconds duration) {
    GateState& state = gate();
    std::unique_lock<std::mutex> lock(state.mutex);
    // wait_for with a predicate ignores spurious wake-ups and answers the
    // predicate's value when the time is up.
    return !state.wake.wait_for(lock, duration, [&state] { return state.closed; });
}

void DelayGate::close() {
    GateState& state = gate();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.closed = true;
    }
    state.wake.notify_all();
}

bool DelayGate::isClosed() {
    GateState& state = gate();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.closed;
}

void DelayGate::reopenForTesting() {
    GateState& state = gate();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.closed = false;
}
