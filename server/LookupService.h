#pragma once

#include "foundation/AppEventSubscription.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <memory>
#include <thread>

class Application;
class Transport;

// Base of the discovery services. A service finds servers and announces each
// one with postServerFound; it never connects anything itself. Every service
// obeys APP_EVENT_LOOKUP_STATE_CONTROL addressed to its name, or to all
// services with an empty name: 0 start, 1 stop, 2 refresh.
//
// The owner calls unbindEvents before it deletes a service; a service that is
// deleted while still bound unbinds itself, so that no event can reach a
// deleted handler.
class LookupService : public wxEvtHandler {
public:
    enum Command { COMMAND_START = 0, COMMAND_STOP = 1, COMMAND_REFRESH = 2 };

    LookupService(Application* application, const wxString& name, const wxString& description);
    ~LookupService() override;

    LookupService(const LookupService&) = delete;
    LookupService& operator=(const LookupService&) = delete;

    // Unbinds the control event and the derived services' own events. Safe
    // to call more than once.
    void unbindEvents();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;

    const wxString& getName() const { return name; }
    const wxString& getDescription() const { return description; }

    // Announces a found server: posts APP_EVENT_SERVER_FOUND with the
    // transport, this service and the name. The event owns the transport from
    // here on; should the event not be posted (no application object), the
    // transport is deleted. Callable from any thread.
    void postServerFound(Transport* transport, const wxString& serverName);

protected:
    void handleLookupStateControl(wxThreadEvent& event);

    wxString name;
    Application* application;
    wxString description;
    // For services that run a thread: true while no thread is meant to run.
    bool stopped = true;
    // Serialises start, stop and refresh of services that run a thread.
    wxMutex mutex;
    // The service's worker thread, when one was started.
    std::unique_ptr<std::thread> thread;
    // Tells the worker thread to end.
    std::atomic<bool> stopRequested{false};
    // The service's application events, derived services' included.
    AppEventSubscription events;
};
