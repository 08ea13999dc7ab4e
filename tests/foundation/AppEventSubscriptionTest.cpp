// The event table's typed posts and the subscription that binds a
// component's handlers for its life.
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/StringPayload.h"

#include "harness/EventPump.h"
#include "harness/EventRecorder.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Whether AppEventBus::post takes that event with that record.
template <typename Event, typename Record, typename = void>
struct CanPostRecord : std::false_type {};
template <typename Event, typename Record>
struct CanPostRecord<Event, Record,
                     std::void_t<decltype(AppEventBus::post(std::declval<Event>(), std::declval<const Record&>()))>>
    : std::true_type {};

template <typename Event, typename = void>
struct CanPostNothing : std::false_type {};
template <typename Event>
struct CanPostNothing<Event, std::void_t<decltype(AppEventBus::post(std::declval<Event>()))>> : std::true_type {};

template <typename Event, typename = void>
struct CanPostText : std::false_type {};
template <typename Event>
struct CanPostText<Event, std::void_t<decltype(AppEventBus::postString(std::declval<Event>(), wxString()))>>
    : std::true_type {};

using UseDevice = decltype(APP_EVENT_USE_DEVICE);         // QualifiedAddressPayload
using StopUsingAll = decltype(APP_EVENT_STOP_USING_ALL); // StringPayload
using ShowAbout = decltype(APP_EVENT_SHOW_ABOUT);        // nothing
using IgnoreList = decltype(APP_EVENT_IGNORE_LIST);      // text

// Each event takes its own carrier and nothing else.
static_assert(CanPostRecord<UseDevice, QualifiedAddressPayload>::value);
static_assert(!CanPostRecord<UseDevice, StringPayload>::value);
static_assert(!CanPostRecord<StopUsingAll, QualifiedAddressPayload>::value);
static_assert(!CanPostRecord<ShowAbout, QualifiedAddressPayload>::value);
static_assert(!CanPostRecord<IgnoreList, StringPayload>::value);
static_assert(CanPostNothing<ShowAbout>::value);
static_assert(!CanPostNothing<UseDevice>::value);
static_assert(!CanPostNothing<IgnoreList>::value);
static_assert(CanPostText<IgnoreList>::value);
static_assert(!CanPostText<StopUsingAll>::value);
static_assert(!CanPostText<ShowAbout>::value);
// A plain number is no event: a run-time id goes through postUnchecked.
static_assert(!CanPostRecord<int, QualifiedAddressPayload>::value);
static_assert(!CanPostNothing<int>::value);

// The constants are the table's numbers, usable wherever an int is.
static_assert(APP_EVENT_SET_PORT_POWER == 1 && APP_EVENT_USE_DEVICE == 58 && APP_EVENT_RELEASE_PORT == 112);

class Component {
public:
    explicit Component(std::vector<int>& calls) : calls(calls) {
        events.on(APP_EVENT_USE_DEVICE, &Component::onUse, this);
        events.on(APP_EVENT_SHOW_ABOUT, [this](wxThreadEvent& event) {
            this->calls.push_back(2);
            event.Skip();
        });
    }
    void onUse(wxThreadEvent& event) {
        calls.push_back(int(event.GetPayload<QualifiedAddressPayload>().address));
        event.Skip();
    }
    std::vector<int>& calls;
    AppEventSubscription events;
};

TEST(AppEventSubscription, BindsForTheComponentsLifeAndUnbindsInItsDestructor) {
    std::vector<int> calls;
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE, APP_EVENT_SHOW_ABOUT});
    {
        Component component(calls);
        EXPECT_FALSE(component.events.empty());
        AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(7, 1));
        AppEventBus::post(APP_EVENT_SHOW_ABOUT);
        ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 2; }));
        EXPECT_EQ(calls, (std::vector<int>{7, 2}));
    }
    // The component is gone: its handlers are no longer reached.
    calls.clear();
    recorder.clear();
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(8, 1));
    AppEventBus::post(APP_EVENT_SHOW_ABOUT);
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 2; }));
    EXPECT_TRUE(calls.empty());
}

TEST(AppEventSubscription, ClearUnbindsAtOnceAndTheSubscriptionBindsAgain) {
    std::vector<int> calls;
    testutil::EventRecorder recorder({APP_EVENT_USE_DEVICE, APP_EVENT_SHOW_ABOUT});
    Component component(calls);
    component.events.clear();
    EXPECT_TRUE(component.events.empty());
    component.events.clear(); // twice is harmless
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(7, 1));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }));
    EXPECT_TRUE(calls.empty());

    component.events.on(APP_EVENT_USE_DEVICE, &Component::onUse, &component);
    AppEventBus::post(APP_EVENT_USE_DEVICE, QualifiedAddressPayload(9, 1));
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 2; }));
    EXPECT_EQ(calls, std::vector<int>{9});
}

// Any event of any source: here a handler of its own, as a window would be.
TEST(AppEventSubscription, BindsOtherSourcesUntilItGoes) {
    wxEvtHandler source;
    struct Counter {
        int count = 0;
        void onEvent(wxThreadEvent&) { ++count; }
    } counter;
    {
        AppEventSubscription events;
        events.bind(&source, wxEVT_THREAD, &Counter::onEvent, &counter, 5);
        wxThreadEvent other(wxEVT_THREAD, 6);
        source.ProcessEvent(other);
        wxThreadEvent event(wxEVT_THREAD, 5);
        source.ProcessEvent(event);
        EXPECT_EQ(counter.count, 1);
    }
    wxThreadEvent event(wxEVT_THREAD, 5);
    source.ProcessEvent(event);
    EXPECT_EQ(counter.count, 1);
}

// Without an application object nothing is bound.
TEST(AppEventSubscription, NothingIsBoundWithoutAnApplicationObject) {
    std::vector<int> calls;
    wxAppConsole* app = wxAppConsole::GetInstance();
    wxAppConsole::SetInstance(nullptr);
    {
        AppEventSubscription events;
        events.on(APP_EVENT_SHOW_ABOUT, [&](wxThreadEvent&) { calls.push_back(1); });
        EXPECT_TRUE(events.empty());
    }
    wxAppConsole::SetInstance(app);
    testutil::EventRecorder recorder({APP_EVENT_SHOW_ABOUT});
    AppEventBus::post(APP_EVENT_SHOW_ABOUT);
    ASSERT_TRUE(testutil::pumpUntil([&] { return recorder.count() == 1; }));
    EXPECT_TRUE(calls.empty());
}

// Whether anyone listens is counted while a subscription holds a binding, so
// that a thread may skip posting what nobody would receive.
TEST(AppEventSubscription, CountsItsBindingsAsListeners) {
    const int id = APP_EVENT_LATENCY_STATISTIC.id;
    ASSERT_FALSE(AppEventBus::hasListener(id));
    std::vector<int> calls;
    {
        AppEventSubscription first, second;
        first.on(APP_EVENT_LATENCY_STATISTIC, [&](wxThreadEvent&) { calls.push_back(1); });
        second.on(APP_EVENT_LATENCY_STATISTIC, [&](wxThreadEvent&) { calls.push_back(2); });
        EXPECT_TRUE(AppEventBus::hasListener(id));
        EXPECT_FALSE(AppEventBus::hasListener(APP_EVENT_SHOW_ABOUT.id));
        first.clear();
        EXPECT_TRUE(AppEventBus::hasListener(id));  // the second still listens
        second.clear();
        EXPECT_FALSE(AppEventBus::hasListener(id));
        second.on(APP_EVENT_LATENCY_STATISTIC, [&](wxThreadEvent&) { calls.push_back(3); });
        EXPECT_TRUE(AppEventBus::hasListener(id));
    }
    EXPECT_FALSE(AppEventBus::hasListener(id));
    // Without an application object nothing is bound, and nothing counted.
    wxAppConsole* app = wxAppConsole::GetInstance();
    wxAppConsole::SetInstance(nullptr);
    {
        AppEventSubscription events;
        events.on(APP_EVENT_LATENCY_STATISTIC, [&](wxThreadEvent&) { calls.push_back(4); });
        EXPECT_FALSE(AppEventBus::hasListener(id));
    }
    wxAppConsole::SetInstance(app);
    // An id beyond the table is never taken for unheard.
    EXPECT_TRUE(AppEventBus::hasListener(100000));
    EXPECT_TRUE(calls.empty());
}

} // namespace
