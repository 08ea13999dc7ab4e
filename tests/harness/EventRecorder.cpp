/*
 * Keeps copies of selected thread events in arrival order, so tests can look them up after
 * dispatch is over. Construction binds a handler and registers a listener per id; destruction
 * undoes both for the same list.
 */
#include "harness/EventRecorder.h"

#include "foundation/AppEventBus.h"

#include <wx/app.h>

namespace testutil {

EventRecorder::EventRecorder(std::initializer_list<int> idList) : ids(idList) {
    for (int id : ids) {
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &EventRecorder::onEvent, this, id);
        AppEventBus::addListener(id);
    }
}

EventRecorder::~EventRecorder() {
    for (int id : ids) {
        AppEventBus::removeListener(id);
        wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &EventRecorder::onEvent, this, id);
    }
}

size_t EventRecorder::count(int id) const {
    size_t n = 0;
    for (const auto& e : events)
        n += e->GetId() == id;
    return n;
}

// n drops only on an id match: with recorded ids 7, 8, 7, get(7, 1) passes the first two and
// returns the third.
const wxThreadEvent* EventRecorder::get(int id, size_t n) const {
    for (const auto& e : events)
        if (e->GetId() == id && n-- == 0)
            return e.get();
    return nullptr;
}

const wxThreadEvent* EventRecorder::last(int id) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if ((*it)->GetId() == id)
            return it->get();
    return nullptr;
}

void EventRecorder::onEvent(wxThreadEvent& event) {
    // The dispatched event need not outlive its handling, hence the clone.
    events.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
    event.Skip();
}

} // namespace testutil
