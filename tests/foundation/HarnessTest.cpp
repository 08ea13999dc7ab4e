#include "harness/EventPump.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <thread>

// The harness itself: an event queued from another thread before the loop
// runs reaches a recorder on the main thread.
TEST(Harness, DeliversEventQueuedFromWorkerThread) {
    testutil::EventRecorder rec({4242});
    const auto mainId = std::this_thread::get_id();
    std::thread t([] {
        auto* e = new wxThreadEvent(wxEVT_THREAD, 4242);
        e->SetString("hello");
        wxQueueEvent(wxAppConsole::GetInstance(), e);
    });
    t.join();
    ASSERT_TRUE(testutil::pumpUntil([&] { return rec.count(4242) == 1; }, 2000));
    EXPECT_EQ(rec.get(4242)->GetString(), "hello");
    EXPECT_EQ(std::this_thread::get_id(), mainId);
}
