// The application event bus: posting from any thread, delivery on the main
// thread, handler order and the stop rule.
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/StringPayload.h"

#include "harness/EventPump.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/thread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A component that binds one id on the application object for its life and
// notes the order in which it was called.
class Listener {
public:
    // The binding keeps this object's address, so a Listener must stay where it was built. The log
    // is borrowed and has to outlive it.
    Listener(int id, std::vector<int>* log, int tag, bool skip) : id(id), log(log), tag(tag), skip(skip) {
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &Listener::onEvent, this, id);
    }
    // Unbind finds the binding only by the same event type, method, object and id as in Bind. A
    // mismatch would leave the application calling a destroyed object.
    ~Listener() { wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &Listener::onEvent, this, id); }

    void onEvent(wxThreadEvent& event) {
        log->push_back(tag);
        // Overwritten on each call, so it tells about the latest event only.
        onMainThread = wxThread::IsMain();
        // Without Skip, wxWidgets takes the event as handled and looks for no further handler.
        if (skip)
            event.Skip();
    }

    bool onMainThread = false;

private:
    int id;
    std::vector<int>* log;
    int tag;
    bool skip;
};

TEST(AppEventBus, EachCarrierArrives) {
    // Listens before the first post, and the four ids stand for the four carriers: record, text,
    // number and nothing.
    testutil::EventRecorder rec({APP_EVENT_USE_DEVICE, APP_EVENT_IGNORE_LIST, APP_EVENT_CLOSE_CONNECTION,
                                 APP_EVENT_SHOW_ABOUT});
    EXPECT_TRUE(AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(12, 3)));
    EXPECT_TRUE(AppEventBus::postString(APP_EVENT_IGNORE_LIST, wxString::FromUTF8("list \xC3\xBC")));
    // A negative id shows that the sign survives the trip through the extra long.
    EXPECT_TRUE(AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, -1));
    EXPECT_TRUE(AppEventBus::post(APP_EVENT_SHOW_ABOUT));
    // The checks below dereference recorded events, so a missing one has to end the test here.
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count() == 4; }));
    const auto p = rec.get(APP_EVENT_USE_DEVICE)->GetPayload<QualifiedAddressPayload>();
    EXPECT_EQ(p.address, 12u);
    EXPECT_EQ(p.connectionId, 3);
    EXPECT_EQ(rec.get(APP_EVENT_IGNORE_LIST)->GetString(), wxString::FromUTF8("list \xC3\xBC"));
    EXPECT_EQ(rec.get(APP_EVENT_CLOSE_CONNECTION)->GetExtraLong(), -1);
    EXPECT_EQ(rec.get(APP_EVENT_SHOW_ABOUT)->GetEventType(), wxEVT_THREAD);
}

// Events queued from a worker thread before the loop runs wait for it and
// are then delivered on the main thread, in the order in which they were
// queued.
TEST(AppEventBus, WorkerEventsAreDeliveredOnTheMainThreadInOrder) {
    std::vector<int> order;
    Listener listener(APP_EVENT_LOOKUP_STATUS_TEXT, &order, 0, true);
    testutil::EventRecorder rec({APP_EVENT_LOOKUP_STATUS_TEXT});
    std::thread worker([] {
        for (int i = 0; i < 200; ++i)
            AppEventBus::postString(APP_EVENT_LOOKUP_STATUS_TEXT, wxString::Format("%d", i));
    });
    // After the join all 200 events are queued, yet this thread has not pumped, so the count must
    // still be 0.
    worker.join();
    EXPECT_EQ(rec.count(), 0u); // nothing before the loop runs
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count() == 200; }));
    // The flag starts as false, so this also fails if the listener was never called.
    EXPECT_TRUE(listener.onMainThread);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rec.get(APP_EVENT_LOOKUP_STATUS_TEXT, i)->GetString(), wxString::Format("%d", i));
}

// Handlers run from the most recently bound to the earliest; one that does
// not let the event continue ends the delivery.
TEST(AppEventBus, HandlerOrderAndTheStopRule) {
    std::vector<int> order;
    {
        // All three skip, so one event passes through the whole chain and logs its tags in reverse
        // order of binding.
        Listener first(APP_EVENT_DEVICE_STATE, &order, 1, true);
        Listener second(APP_EVENT_DEVICE_STATE, &order, 2, true);
        Listener third(APP_EVENT_DEVICE_STATE, &order, 3, true);
        AppEventBus::postUnchecked(APP_EVENT_DEVICE_STATE);
        ASSERT_TRUE(testutil::pumpUntil([&] { return order.size() == 3; }));
        EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    }
    order.clear();
    {
        Listener first(APP_EVENT_CREATE_PROTOCOL_HANDLER, &order, 1, true);
        // Tag 3 runs first and skips, tag 2 does not, and so tag 1, bound earliest, is never
        // reached.
        Listener stopper(APP_EVENT_CREATE_PROTOCOL_HANDLER, &order, 2, false);
        Listener last(APP_EVENT_CREATE_PROTOCOL_HANDLER, &order, 3, true);
        AppEventBus::postConnectionId(APP_EVENT_CREATE_PROTOCOL_HANDLER, 5);
        // With >= the wait also ends if a third tag was logged, and the comparison below then
        // shows the wrong order.
        ASSERT_TRUE(testutil::pumpUntil([&] { return order.size() >= 2; }));
        // Gives a handler that should not run the time to show up in the log.
        testutil::pumpFor(50);
        EXPECT_EQ(order, (std::vector<int>{3, 2}));
    }
    // Unbound listeners hear nothing more; the event is dropped silently.
    order.clear();
    AppEventBus::postUnchecked(APP_EVENT_DEVICE_STATE);
    testutil::pumpFor(50);
    EXPECT_TRUE(order.empty());
}

TEST(AppEventBus, ManyThreadsPostAtOnce) {
    testutil::EventRecorder rec({APP_EVENT_STOP_USING_ALL});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Each text names its poster and its running number: "3.17" is the eighteenth event of
            // thread 3.
            for (int i = 0; i < 100; ++i)
                AppEventBus::post(APP_EVENT_STOP_USING_ALL, StringPayload(wxString::Format("%d.%d", t, i)));
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count() == 800; }));
    // Holds the number expected next from each thread. After "0.0", "1.0", "0.1" it starts with 2,
    // 1. How the threads interleave is left open.
    std::vector<int> next(8, 0);
    for (const auto& e : rec.events) {
        long t = 0, i = 0;
        const wxString s = e->GetPayload<StringPayload>().string;
        // A failed conversion must stop the test, because t is used as an index into next.
        ASSERT_TRUE(s.BeforeFirst('.').ToLong(&t));
        ASSERT_TRUE(s.AfterFirst('.').ToLong(&i));
        EXPECT_EQ(i, next[t]++); // per poster, the queue keeps the order
    }
}

TEST(AppEventIds, KnownIdsAndTheirPayloadClasses) {
    int known = 0;
    for (int id = -5; id < 200; ++id)
        known += isKnownAppEventId(id);
    // Fits ids 1 to 112 less the nine gaps listed below between 0 and 113: 112 - 9 = 103.
    EXPECT_EQ(known, 103);
    for (int id : {0, 9, 11, 19, 30, 69, 70, 94, 97, 98, 113})
        EXPECT_FALSE(isKnownAppEventId(id)) << id;
    EXPECT_STREQ(appEventPayloadClass(APP_EVENT_USE_DEVICE), "QualifiedAddressPayload");
    EXPECT_STREQ(appEventPayloadClass(APP_EVENT_TOGGLE_ONDREL), "ToggleOndrelPayload");
    EXPECT_STREQ(appEventPayloadClass(APP_EVENT_TIME_IN_USE_ACK), "GetTimeInUseAckPayload");
    EXPECT_EQ(appEventPayloadClass(APP_EVENT_CLOSE_CONNECTION), nullptr);   // extra long
    EXPECT_EQ(appEventPayloadClass(APP_EVENT_IGNORE_LIST), nullptr);        // string
    EXPECT_EQ(appEventPayloadClass(APP_EVENT_SHOW_ABOUT), nullptr);         // nothing
    // Null stands for an unknown id as well as for a known one without a record, so it cannot be
    // used to tell whether an id exists.
    EXPECT_EQ(appEventPayloadClass(9), nullptr);
    // Holds in one direction only: a class implies a known id, but APP_EVENT_SHOW_ABOUT is known
    // and has no class.
    for (int id = 0; id < 200; ++id) {
        if (appEventPayloadClass(id)) {
            EXPECT_TRUE(isKnownAppEventId(id)) << id;
        }
    }
}

TEST(AppEventBus, NothingIsPostedWithoutAnApplicationObject) {
    // Created while the application object is still set, so that it can catch an event posted by
    // mistake.
    testutil::EventRecorder rec({APP_EVENT_SHOW_ABOUT});
    wxAppConsole* app = wxAppConsole::GetInstance();
    wxAppConsole::SetInstance(nullptr);
    const bool posted = AppEventBus::postUnchecked(APP_EVENT_SHOW_ABOUT, QualifiedAddressPayload(1, 2));
    // Restored before the checks and the pumping, and for the tests that follow, since the
    // instance is global to the process.
    wxAppConsole::SetInstance(app);
    EXPECT_FALSE(posted);
    // An event queued in spite of the false result would be delivered now and counted.
    testutil::pumpFor(50);
    EXPECT_EQ(rec.count(), 0u);
}

} // namespace
