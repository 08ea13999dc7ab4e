#pragma once

#include "foundation/AppEventId.h"

#include <wx/event.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class wxAppConsole;

// Delivery of the application events that concern one server connection
// (device states, requests for a connection's server, a connection's close)
// to the components of that connection only. Each event id is bound once on
// the application object, however many connections there are; the router
// reads the event's connection once and calls only the routes of that
// connection. With one binding per connection and id instead, every event of
// the application (a ping's latency figure too) would search all of them,
// and every handler would copy the event's record only to find it is not
// its own.
//
// The order and the stopping rule stay those of separate bindings: the
// routes of one id run from the most recently added to the earliest, each
// with the event unskipped; one that does not call Skip() ends the delivery
// (also to the components bound before the router). The router's own
// binding is made when the first route of an id is added and removed with
// the last one.
//
// Main thread only, like binding itself. Nothing is routed while there is no
// application object.
class ConnectionEventRouter {
public:
    // What an event's target says when the event is for every connection
    // (each route still decides for itself, as its handler did alone).
    static constexpr long EVERY_CONNECTION = LONG_MIN;
    // Reads the connection an event is for, or EVERY_CONNECTION.
    using Target = long (*)(const wxThreadEvent& event);

    // The router of the running application.
    static ConnectionEventRouter& instance();

    ConnectionEventRouter() = default;
    ~ConnectionEventRouter();
    ConnectionEventRouter(const ConnectionEventRouter&) = delete;
    ConnectionEventRouter& operator=(const ConnectionEventRouter&) = delete;

    // Routes the event to object's handler while it is for connectionId
    // (or for every connection). Every route of one id must give the same
    // target.
    template <typename Carrier, typename Class, typename Object>
    void on(AppEvent<Carrier> event, Target target, long connectionId, void (Class::*handler)(wxThreadEvent&),
            Object* object) {
        add(event.id, target, connectionId, object, [object, handler](wxThreadEvent& e) { (object->*handler)(e); });
    }

    // Removes every route of that owner; a route removed while an event is
    // being delivered is not called any more.
    void remove(const void* owner);

    // Routes of that id (for tests and checks).
    size_t routeCount(int id) const;

    // Targets of the usual records: the connection id in the record, and
    // the one in the event's extra long (-1 there meaning every connection).
    template <typename Record>
    static long recordTarget(const wxThreadEvent& event) {
        return long(event.GetPayload<Record>().connectionId);
    }
    static long extraLongTarget(const wxThreadEvent& event);
    static long everyConnection(const wxThreadEvent&) { return EVERY_CONNECTION; }

private:
    struct Route {
        const void* owner;
        long connectionId;
        std::function<void(wxThreadEvent&)> call;
        bool active = true;
    };
    struct Table {
        Target target = nullptr;
        wxAppConsole* app = nullptr;
        std::vector<std::shared_ptr<Route>> routes;  // in the order they were added
    };

    void add(int id, Target target, long connectionId, const void* owner, std::function<void(wxThreadEvent&)> call);
    // The router's binding for every routed id.
    void deliver(wxThreadEvent& event);
    void unbind(int id, Table& table);

    std::map<int, Table> tables;
};
