// What all server connections together may have on its way to the main
// thread: bounded while the main thread does not keep up, shared in turn,
// and given back once the main thread has handled it.

#include "HubLinkKit.h"

#include "foundation/DeviceEvent.h"
#include "harness/EventRecorder.h"
#include "server/MainThreadBudget.h"
#include "server/ProtocolHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>
#include <vector>

namespace {

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Waiters are served in the order they came, even when a later one would
// fit first; a closing connection leaves the line; a message larger than
// the whole budget passes once nothing else is taken.
TEST(MainThreadBudget, ServedInTurnCancelledAndOversized) {
    // What earlier connections held comes back as the main thread runs.
    ASSERT_TRUE(testutil::pumpUntil([] { return MainThreadBudget::taken() == 0; }, 20000));
    const size_t all = MainThreadBudget::MAX_BYTES;
    const std::atomic<bool> never{false};
    ASSERT_TRUE(MainThreadBudget::take(all, never));

    std::vector<char> order;
    std::mutex orderMutex;
    auto note = [&](char who) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(who);
    };
    std::thread large([&] {
        if (MainThreadBudget::take(all / 2, never))
            note('L');
    });
    ASSERT_TRUE(waitUntil([] { return MainThreadBudget::waiting() == 1; }));
    std::thread small([&] {
        if (MainThreadBudget::take(1024, never))
            note('s');
    });
    ASSERT_TRUE(waitUntil([] { return MainThreadBudget::waiting() == 2; }));
    std::atomic<bool> closing{false};
    bool cancelledGot = true;
    std::thread cancelled([&] { cancelledGot = MainThreadBudget::take(1, closing); });
    ASSERT_TRUE(waitUntil([] { return MainThreadBudget::waiting() == 3; }));

    // Room for the small one only: it waits behind the large one.
    MainThreadBudget::give(4096);
    closing = true;
    MainThreadBudget::wake();
    cancelled.join();
    EXPECT_FALSE(cancelledGot);
    EXPECT_EQ(MainThreadBudget::waiting(), 2u);
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_TRUE(order.empty());
    }
    MainThreadBudget::give(all / 2);
    large.join();
    small.join();
    // Both served once the large one fitted (in which order their threads
    // noted it is their own affair).
    EXPECT_EQ(order.size(), 2u);
    MainThreadBudget::give(MainThreadBudget::taken());
    EXPECT_EQ(MainThreadBudget::taken(), 0u);

    // Larger than the whole budget: alone.
    ASSERT_TRUE(MainThreadBudget::take(2 * all, never));
    EXPECT_EQ(MainThreadBudget::taken(), 2 * all);
    MainThreadBudget::give(2 * all);
}

// Four hubs send large records while the main thread handles nothing: what
// is queued for it stays within the budget, whatever each connection's own
// bounds would allow together; once it handles events again every record of
// every hub arrives and the budget is free again.
TEST(MainThreadBudget, ConnectionsTogetherStayWithinTheBudget) {
    constexpr size_t hubs = 4;
    constexpr uint32_t records = 30;
    constexpr uint32_t recordBytes = 1024 * 1024;
    SimHubOptions quiet;
    quiet.devices.clear();  // only the records of the test arrive
    linktest::HubLink link(std::vector<SimHubOptions>(hubs, quiet));
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(testutil::pumpUntil([] { return MainThreadBudget::taken() == 0; }, 20000));
    testutil::EventRecorder events({APP_EVENT_DEVICE_STATE});

    std::vector<std::thread> senders;
    for (size_t h = 0; h < hubs; ++h) {
        senders.emplace_back([&link, h] {
            for (uint32_t n = 0; n < records; ++n) {
                SimDevice d;
                d.address = uint32_t(1000 * (h + 1) + n);
                d.state = 1;
                link.send(d.deviceInfo(recordBytes), h);
            }
        });
    }
    // Each connection alone may hold its receive queue and two windows for
    // the main thread, far more than the budget for four of them.
    static_assert(hubs * (ProtocolHandler::MAX_QUEUED_BYTES + 2 * ProtocolHandler::MAIN_THREAD_WINDOW_BYTES) >
                      MainThreadBudget::MAX_BYTES,
                  "the connections' own bounds must exceed the shared one");
    const size_t full = MainThreadBudget::MAX_BYTES - MainThreadBudget::cost(recordBytes + 33);
    size_t largest = 0;
    EXPECT_TRUE(waitUntil([&] {
        largest = std::max(largest, MainThreadBudget::taken());
        return largest >= full;
    }));
    for (int i = 0; i < 50; ++i) {
        largest = std::max(largest, MainThreadBudget::taken());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(largest, MainThreadBudget::MAX_BYTES);

    EXPECT_TRUE(testutil::pumpUntil([&] { return events.count(APP_EVENT_DEVICE_STATE) == hubs * records; }, 120000));
    for (std::thread& t : senders)
        t.join();
    for (size_t h = 0; h < hubs; ++h) {
        size_t seen = 0;
        for (size_t n = 0; n < events.count(APP_EVENT_DEVICE_STATE); ++n) {
            const DeviceEvent d = events.get(APP_EVENT_DEVICE_STATE, n)->GetPayload<DeviceEvent>();
            seen += d.connectionId == h + 1 && d.address / 1000 == h + 1;
        }
        EXPECT_EQ(seen, records) << "hub " << h;
    }
    EXPECT_TRUE(testutil::pumpUntil([] { return MainThreadBudget::taken() == 0; }, 20000));
}

} // namespace
