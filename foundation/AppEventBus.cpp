/*
 * Builds thread events and passes them through queue() to the application object, and keeps an
 * atomic count of bound handlers for each id.
 */
#include "foundation/AppEventBus.h"

#include <wx/app.h>

#include <array>
#include <atomic>

namespace {

// Ids are small numbers (the table's rows); room for every one of them.
constexpr int LISTENER_SLOTS = 256;

std::array<std::atomic<int>, LISTENER_SLOTS>& listenerCounts() {
    // Built on first use, so a caller running during static initialisation also finds the counts
    // ready.
    static std::array<std::atomic<int>, LISTENER_SLOTS> counts{};
    return counts;
}

} // namespace

bool AppEventBus::postUnchecked(int id) {
    return queue(new wxThreadEvent(wxEVT_THREAD, id));
}

bool AppEventBus::postString(AppEvent<EventCarriesText> id, const wxString& text) {
    wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetString(text);
    return queue(event);
}

bool AppEventBus::postConnectionId(AppEvent<EventCarriesLong> id, long connectionId) {
    wxThreadEvent* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetExtraLong(connectionId);
    return queue(event);
}

bool AppEventBus::queue(wxThreadEvent* event) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    // No application object means nobody to take over the event, so it is deleted here.
    if (!app) {
        delete event;
        return false;
    }
    wxQueueEvent(app, event);
    return true;
}

void AppEventBus::addListener(int id) {
    if (id >= 0 && id < LISTENER_SLOTS)
        listenerCounts()[size_t(id)].fetch_add(1);
}

void AppEventBus::removeListener(int id) {
    if (id >= 0 && id < LISTENER_SLOTS)
        listenerCounts()[size_t(id)].fetch_sub(1);
}

bool AppEventBus::hasListener(int id) {
    // Ids such as -1 or 256 are never counted, so answering false could make a sender drop an
    // event that has a handler.
    if (id < 0 || id >= LISTENER_SLOTS)
        return true;
    return listenerCounts()[size_t(id)].load() > 0;
}
