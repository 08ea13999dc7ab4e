// Events of one connection reach that connection's handlers only, in the
// order and with the stopping rule of separate bindings.
#include "foundation/AppEventId.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/ConnectionEventRouter.h"
#include "foundation/QualifiedAddressPayload.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Router = ConnectionEventRouter;

// A component of one connection: it notes each call as "<name>:<address>",
// and ends the delivery of events for its own connection when asked to.
struct Handler {
    // Adds two routes under the same connection number. They differ in how the router learns an
    // event's connection: from the payload for the use event, from the extra long for the close
    // event.
    Handler(std::vector<std::string>& calls, std::string name, long connectionId, bool stops = false)
        : calls(calls), name(std::move(name)), connectionId(connectionId), stops(stops) {
        Router::instance().on(APP_EVENT_PERFORM_USE_DEVICE, &Router::recordTarget<QualifiedAddressPayload>,
                              connectionId, &Handler::onUse, this);
        Router::instance().on(APP_EVENT_CLOSE_CONNECTION, &Router::extraLongTarget, connectionId, &Handler::onClose,
                              this);
    }
    // The routes were added with this object's address, so they must be gone before the object is.
    ~Handler() { Router::instance().remove(this); }
    void onUse(wxThreadEvent& event) {
        const QualifiedAddressPayload device = event.GetPayload<QualifiedAddressPayload>();
        calls.push_back(name + ":" + std::to_string(device.address));
        // An event that is not skipped counts as handled and goes no further. Only a stopping
        // handler whose own connection is named in the payload leaves it unskipped.
        if (!(stops && device.connectionId == connectionId))
            event.Skip();
        // Runs last, after the call is noted and the skip is decided, so a test can change the
        // routes here in the middle of a delivery.
        if (onCall)
            onCall();
    }
    void onClose(wxThreadEvent& event) {
        calls.push_back(name + ":close");
        event.Skip();
    }
    // A reference to the test's list, which all handlers of a test share. The list must be
    // declared before them so that it outlives them.
    std::vector<std::string>& calls;
    std::string name;
    long connectionId;
    bool stops;
    std::function<void()> onCall;
};

void use(uint32_t address, uint16_t connectionId) {
    wxThreadEvent event(wxEVT_THREAD, APP_EVENT_PERFORM_USE_DEVICE);
    event.SetPayload(QualifiedAddressPayload(address, connectionId));
    // ProcessEvent delivers before it returns, so the tests can read the list straight after this
    // call without running an event loop.
    wxAppConsole::GetInstance()->ProcessEvent(event);
}

void closeConnection(long connectionId) {
    wxThreadEvent event(wxEVT_THREAD, APP_EVENT_CLOSE_CONNECTION);
    event.SetExtraLong(connectionId);
    wxAppConsole::GetInstance()->ProcessEvent(event);
}

// A component bound before the connections, as the core's are.
struct Earlier {
    explicit Earlier(std::vector<std::string>& calls) : calls(calls) {
        // wxWidgets tries the newest dynamic binding first, so this one, made before the router's,
        // is reached after the routed handlers and only if they skip. It takes no close events,
        // which is why "earlier" is missing from those cases.
        events.on(APP_EVENT_PERFORM_USE_DEVICE, [this](wxThreadEvent& event) {
            this->calls.push_back("earlier");
            event.Skip();
        });
    }
    std::vector<std::string>& calls;
    AppEventSubscription events;
};

} // namespace

TEST(ConnectionEventRouter, AnEventReachesOnlyItsConnectionAndEveryConnectionEventReachesAllNewestFirst) {
    std::vector<std::string> calls;
    Earlier earlier(calls);
    Handler one(calls, "one", 1), two(calls, "two", 2), otherOne(calls, "one'", 1);
    // Counts routes, not connections: two handlers belong to connection 1 and one to connection 2.
    EXPECT_EQ(Router::instance().routeCount(APP_EVENT_PERFORM_USE_DEVICE), 3u);

    // The handlers were made in the order one, two, one'. Thus use(8, 1) calls one' before one, a
    // close with -1 goes through all three backwards, and a close of the unknown connection 5
    // calls none.
    struct Case {
        std::function<void()> post;
        std::vector<std::string> expected;
    } cases[] = {
        {[] { use(7, 2); }, {"two:7", "earlier"}},
        {[] { use(8, 1); }, {"one':8", "one:8", "earlier"}},
        {[] { use(9, 3); }, {"earlier"}},
        {[] { closeConnection(2); }, {"two:close"}},
        {[] { closeConnection(-1); }, {"one':close", "two:close", "one:close"}},
        {[] { closeConnection(5); }, {}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        calls.clear();
        cases[i].post();
        EXPECT_EQ(calls, cases[i].expected) << "case " << i;
    }
}

TEST(ConnectionEventRouter, AHandlerThatDoesNotSkipEndsTheDeliveryAsABindingWould) {
    std::vector<std::string> calls;
    Earlier earlier(calls);
    Handler one(calls, "one", 1), stopper(calls, "stopper", 1, true), two(calls, "two", 2);
    // The stopper is newer than "one" on the same connection, so it is called first. As it does
    // not skip, neither "one" nor the earlier binding sees the event.
    use(4, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"stopper:4"}));
    calls.clear();
    // The stopper belongs to connection 1 and is not called for connection 2, so this event runs
    // its full course.
    use(5, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"two:5", "earlier"}));
}

TEST(ConnectionEventRouter, RoutesRemovedDuringADeliveryAreNotCalledAndTheLastRemovalUnbinds) {
    std::vector<std::string> calls;
    Earlier earlier(calls);
    // Held by pointer so that it can be destroyed before the end of the test, from inside a
    // delivery.
    auto one = std::make_unique<Handler>(calls, "one", 1);
    Handler newer(calls, "newer", 1);
    // The newer handler closes the older one's connection while the event
    // is on its way.
    newer.onCall = [&] { one.reset(); };
    // The newer handler is called first and destroys "one", whose destructor removes its routes
    // while the router is still delivering. The delivery must pass over them and still reach the
    // earlier binding.
    use(3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"newer:3", "earlier"}));

    newer.onCall = nullptr;
    // The destructor of newer calls remove again at the end of the test, so removing a handler
    // that has no routes left must do no harm.
    Router::instance().remove(&newer);
    EXPECT_EQ(Router::instance().routeCount(APP_EVENT_PERFORM_USE_DEVICE), 0u);
    // One call to remove dropped the routes for both events.
    EXPECT_EQ(Router::instance().routeCount(APP_EVENT_CLOSE_CONNECTION), 0u);
    calls.clear();
    use(3, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"earlier"}));

    // Routes come back after the last one went.
    Handler again(calls, "again", 1);
    calls.clear();
    use(6, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"again:6", "earlier"}));
}
