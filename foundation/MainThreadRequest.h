#pragma once

#include "foundation/MainThreadWait.h"

#include <memory>
#include <utility>

// A question that a thread puts to the main thread, with its answer. The
// asker creates it, hands a copy of the pointer to the main thread (in the
// payload of the event it posts, or where the main thread finds it) and
// waits; the main thread answers. Both hold the request, so an answer that
// comes after the asker gave up (a time-out, a cancel at exit) is stored in
// a request that still exists and is freed with the last holder.
//
//     auto request = MainThreadRequest<wxString>::create();
//     if (AppEventBus::post(APP_EVENT_GET_SSL_PASSWORD, GetPasswordPayload(prompt, request)) &&
//         request->wait() == MainThreadWait::Outcome::ANSWERED)
//         password = request->answer();
//
// and on the main thread: payload.request->reply(dialog.GetValue());
template <typename Answer>
class MainThreadRequest : public MainThreadWait {
public:
    static std::shared_ptr<MainThreadRequest> create() {
        return std::shared_ptr<MainThreadRequest>(new MainThreadRequest);
    }

    // Stores the answer and wakes the waiter; false (the answer dropped)
    // when the request was answered or cancelled before.
    bool reply(Answer value) {
        return settle([this, &value] { answerValue = std::move(value); });
    }

    // The answer; a default Answer when none came.
    Answer answer() const {
        std::lock_guard<std::mutex> lock(mutex);
        return answerValue;
    }
    // The answer moved out, for the one waiter that uses it (large answers
    // are not copied); a default Answer when none came.
    Answer takeAnswer() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(answerValue);
    }

private:
    MainThreadRequest() = default;

    Answer answerValue{};
};
