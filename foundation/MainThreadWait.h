#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The rendezvous of one question put to the main thread by another thread:
// the asking thread waits until the main thread has answered, the wait has
// timed out, or the question was cancelled. Whichever of answer and cancel
// comes first settles it for good; the other then does nothing. The typed
// answer lives in MainThreadRequest, which derives from this.
//
// The exit chain calls cancelAll() once the main thread answers no more:
// every question still open is cancelled (its waiter wakes), and questions
// asked later are born cancelled, so no thread waits for a main thread
// that has gone. Tests that run several exit chains in one process call
// reopen() between them.
//
// Lock rule: the registry's mutex is taken before a request's own; a
// request's mutex is a leaf and is never held while anything else is
// called.
class MainThreadWait {
public:
    enum class Outcome { ANSWERED, TIMED_OUT, CANCELLED };

    virtual ~MainThreadWait();
    MainThreadWait(const MainThreadWait&) = delete;
    MainThreadWait& operator=(const MainThreadWait&) = delete;

    // Waits until the request is answered or cancelled.
    Outcome wait();
    // The same for at most limit; a request still open afterwards stays
    // open (a late answer is kept but nobody reads it).
    Outcome waitFor(std::chrono::milliseconds limit);

    // Wakes the waiter without an answer; nothing once settled. Any thread.
    void cancel();
    // Neither answered nor cancelled yet.
    bool isOpen() const;

    // The main thread answers no more: cancels every open request and
    // every later one.
    static void cancelAll();
    // Takes requests again after cancelAll().
    static void reopen();
    // The number of requests that exist (tests).
    static size_t live();

protected:
    MainThreadWait();

    // Stores the answer with store() and wakes the waiter, when the request
    // is still open (true); false, and store() not called, otherwise.
    template <typename Store>
    bool settle(Store&& store) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (state != State::OPEN)
                return false;
            store();
            state = State::ANSWERED;
        }
        condition.notify_all();
        return true;
    }

    // Guards the state and the derived class's answer.
    mutable std::mutex mutex;

private:
    enum class State { OPEN, ANSWERED, CANCELLED };
    Outcome outcomeLocked() const;

    std::condition_variable condition;
    State state = State::OPEN;
};
