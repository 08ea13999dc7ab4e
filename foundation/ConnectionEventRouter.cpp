#include "foundation/ConnectionEventRouter.h"

#include <wx/app.h>

#include <algorithm>

ConnectionEventRouter& ConnectionEventRouter::instance() {
    static ConnectionEventRouter router;
    return router;
}

ConnectionEventRouter::~ConnectionEventRouter() {
    for (auto& entry : tables)
        unbind(entry.first, entry.second);
}

long ConnectionEventRouter::extraLongTarget(const wxThreadEvent& event) {
    const long id = event.GetExtraLong();
    return id == -1 ? EVERY_CONNECTION : id;
}

void ConnectionEventRouter::add(int id, Target target, long connectionId, const void* owner,
                                std::function<void(wxThreadEvent&)> call) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    Table& table = tables[id];
    if (table.app != app) {
        // A table of an application object that has gone: its routes went
        // with the bindings.
        for (const auto& route : table.routes)
            route->active = false;
        table.routes.clear();
        table.app = app;
        app->Bind(wxEVT_THREAD, &ConnectionEventRouter::deliver, this, id);
    }
    table.target = target;
    table.routes.push_back(std::make_shared<Route>(Route{owner, connectionId, std::move(call)}));
}

void ConnectionEventRouter::remove(const void* owner) {
    for (auto entry = tables.begin(); entry != tables.end();) {
        Table& table = entry->second;
        auto& routes = table.routes;
        routes.erase(std::remove_if(routes.begin(), routes.end(),
                                    [owner](const std::shared_ptr<Route>& route) {
                                        if (route->owner != owner)
                                            return false;
                                        route->active = false;
                                        return true;
                                    }),
                     routes.end());
        if (routes.empty()) {
            unbind(entry->first, table);
            entry = tables.erase(entry);
        } else {
            ++entry;
        }
    }
}

size_t ConnectionEventRouter::routeCount(int id) const {
    auto found = tables.find(id);
    return found == tables.end() ? 0 : found->second.routes.size();
}

void ConnectionEventRouter::unbind(int id, Table& table) {
    if (table.app && wxAppConsole::GetInstance() == table.app)
        table.app->Unbind(wxEVT_THREAD, &ConnectionEventRouter::deliver, this, id);
    table.app = nullptr;
}

void ConnectionEventRouter::deliver(wxThreadEvent& event) {
    auto found = tables.find(event.GetId());
    if (found == tables.end()) {
        event.Skip();
        return;
    }
    Table& table = found->second;
    const long target = table.target(event);
    // The routes that take it, newest first; a handler may add or remove
    // routes while it runs.
    std::vector<std::shared_ptr<Route>> chosen;
    for (auto route = table.routes.rbegin(); route != table.routes.rend(); ++route)
        if (target == EVERY_CONNECTION || (*route)->connectionId == target)
            chosen.push_back(*route);
    for (const auto& route : chosen) {
        if (!route->active)
            continue;
        event.Skip(false);
        route->call(event);
        if (!event.GetSkipped())
            return;
    }
    event.Skip();
}
