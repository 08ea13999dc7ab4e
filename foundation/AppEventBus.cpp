#include "foundation/AppEventBus.h"

#include <wx/app.h>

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
    if (!app) {
        delete event;
        return false;
    }
    wxQueueEvent(app, event);
    return true;
}
