// Questions that other threads put to the main thread: the normal answer
// through the event bus, the time-out, the cancel at exit that wakes every
// waiter, and answers that come after the waiter gave up (the sanitizer
// tree shows a request freed under the main thread).
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/GetPasswordPayload.h"
#include "foundation/MainThreadRequest.h"
#include "tests/harness/EventPump.h"

#include <gtest/gtest.h>

#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Outcome = MainThreadWait::Outcome;

// The main thread's side: answers every password question with a fixed
// text, and counts the answers that found their request still open.
class Answerer {
public:
    explicit Answerer(const wxString& text) : text(text) {
        events.on(APP_EVENT_GET_SSL_PASSWORD, [this](wxThreadEvent& event) {
            const GetPasswordPayload payload = event.GetPayload<GetPasswordPayload>();
            ++asked;
            if (payload.request->reply(this->text))
                ++accepted;
        });
    }
    wxString text;
    int asked = 0;
    int accepted = 0;

private:
    AppEventSubscription events;
};

class MainThreadRequestTest : public ::testing::Test {
protected:
    void SetUp() override { MainThreadWait::reopen(); }
    void TearDown() override { MainThreadWait::reopen(); }
};

TEST_F(MainThreadRequestTest, AThreadsQuestionIsAnsweredByTheMainThread) {
    Answerer answerer("secret");
    Outcome outcome = Outcome::TIMED_OUT;
    wxString answer;
    std::atomic<bool> finished{false};
    std::thread asker([&] {
        auto request = MainThreadRequest<wxString>::create();
        ASSERT_TRUE(AppEventBus::post(APP_EVENT_GET_SSL_PASSWORD, GetPasswordPayload("prompt", request)));
        outcome = request->wait();
        answer = request->answer();
        finished = true;
    });
    const bool ok = testutil::pumpUntil([&] { return finished.load(); }, 30000);
    if (!ok)
        MainThreadWait::cancelAll();  // let the thread go
    asker.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(outcome, Outcome::ANSWERED);
    EXPECT_EQ(answer, "secret");
    EXPECT_EQ(answerer.accepted, 1);
}

TEST_F(MainThreadRequestTest, AnAnswerAfterTheWaiterTimedOutIsKeptByTheRequestAlone) {
    const size_t before = MainThreadWait::live();
    Outcome outcome = Outcome::ANSWERED;
    // The asker gives up and ends, dropping its hold, before the main
    // thread sees the question.
    std::thread asker([&] {
        auto request = MainThreadRequest<wxString>::create();
        ASSERT_TRUE(AppEventBus::post(APP_EVENT_GET_SSL_PASSWORD, GetPasswordPayload("prompt", request)));
        outcome = request->waitFor(std::chrono::milliseconds(1));
    });
    asker.join();
    EXPECT_EQ(outcome, Outcome::TIMED_OUT);
    // Only the queued event holds the request now.
    EXPECT_EQ(MainThreadWait::live(), before + 1);

    Answerer answerer("late");
    ASSERT_TRUE(testutil::pumpUntil([&] { return answerer.asked == 1; }, 30000));
    // Still open when it came: the answer is stored, and the request goes
    // with the event.
    EXPECT_EQ(answerer.accepted, 1);
    ASSERT_TRUE(testutil::pumpUntil([&] { return MainThreadWait::live() == before; }, 30000));
}

TEST_F(MainThreadRequestTest, TheExitWakesEveryWaiterAndRefusesLaterQuestions) {
    // Waiters without a time-out and with a long one: all wake at the cancel.
    constexpr int waiters = 6;
    std::vector<std::shared_ptr<MainThreadRequest<int>>> requests;
    for (int i = 0; i < waiters; ++i)
        requests.push_back(MainThreadRequest<int>::create());
    std::vector<Outcome> outcomes(waiters, Outcome::ANSWERED);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&, i] {
            outcomes[i] = i % 2 ? requests[i]->waitFor(std::chrono::hours(1)) : requests[i]->wait();
            ++woken;
        });
    }
    // Nothing answers them: they stay blocked until the exit.
    EXPECT_EQ(woken.load(), 0);
    MainThreadWait::cancelAll();
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < waiters; ++i) {
        EXPECT_EQ(outcomes[i], Outcome::CANCELLED) << i;
        // The main thread's answer after the cancel is dropped.
        EXPECT_FALSE(requests[i]->reply(7)) << i;
        EXPECT_EQ(requests[i]->answer(), 0) << i;
    }

    // A question asked once the exit began is cancelled from the start:
    // its waiter does not block.
    auto late = MainThreadRequest<int>::create();
    EXPECT_FALSE(late->isOpen());
    EXPECT_EQ(late->wait(), Outcome::CANCELLED);

    MainThreadWait::reopen();
    auto again = MainThreadRequest<int>::create();
    EXPECT_TRUE(again->isOpen());
    EXPECT_TRUE(again->reply(3));
    EXPECT_EQ(again->wait(), Outcome::ANSWERED);
    EXPECT_EQ(again->answer(), 3);
}

TEST_F(MainThreadRequestTest, TheFirstOfAnswerAndCancelSettlesIt) {
    auto answered = MainThreadRequest<wxString>::create();
    EXPECT_TRUE(answered->reply("one"));
    EXPECT_FALSE(answered->reply("two"));
    answered->cancel();
    EXPECT_EQ(answered->waitFor(std::chrono::milliseconds(0)), Outcome::ANSWERED);
    EXPECT_EQ(answered->answer(), "one");

    auto cancelled = MainThreadRequest<wxString>::create();
    cancelled->cancel();
    EXPECT_FALSE(cancelled->reply("late"));
    EXPECT_EQ(cancelled->wait(), Outcome::CANCELLED);
    EXPECT_EQ(cancelled->answer(), "");

    // A waiter that timed out may still be answered: it is still open.
    auto slow = MainThreadRequest<wxString>::create();
    EXPECT_EQ(slow->waitFor(std::chrono::milliseconds(1)), Outcome::TIMED_OUT);
    EXPECT_TRUE(slow->isOpen());
    EXPECT_TRUE(slow->reply("after"));
    EXPECT_EQ(slow->waitFor(std::chrono::milliseconds(0)), Outcome::ANSWERED);
}

} // namespace
