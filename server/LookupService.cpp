/*
 * Carries what the discovery services have in common: it turns control events into calls of the
 * virtual start, stop and refresh, and wraps found servers in events. The subscription made in the
 * constructor lasts until unbindEvents, which the destructor repeats.
 */
#include "server/LookupService.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/LookupStateControlEvent.h"
#include "server/Transport.h"

#include <wx/app.h>

LookupService::LookupService(Application* application, const wxString& name, const wxString& description)
    : name(name), application(application), description(description) {
    events.on(APP_EVENT_LOOKUP_STATE_CONTROL, &LookupService::handleLookupStateControl, this);
}

LookupService::~LookupService() {
    LookupService::unbindEvents();
}

void LookupService::unbindEvents() {
    events.clear();
}

void LookupService::postServerFound(Transport* transport, const wxString& serverName) {
    if (!AppEventBus::post(APP_EVENT_SERVER_FOUND, LookupStateChangePayload(transport, this, serverName)))
        delete transport;
}

void LookupService::handleLookupStateControl(wxThreadEvent& event) {
    // Skipped before the name is compared, so that the event travels on to the other services; a
    // command with an empty name is meant for all of them.
    event.Skip();
    const LookupStateControlEvent control = event.GetPayload<LookupStateControlEvent>();
    if (!control.serviceName.empty() && control.serviceName != name)
        return;
    switch (control.command) {
    case COMMAND_START:
        start();
        break;
    case COMMAND_STOP:
        stop();
        break;
    case COMMAND_REFRESH:
        refresh();
        break;
    default:
        break;
    }
}
