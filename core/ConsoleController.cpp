#include "core/ConsoleController.h"

#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RequestDevicePasswordPayload.h"

#include <wx/app.h>
#include <wx/log.h>

ConsoleController::ConsoleController(const wxString& name, Application* application, bool adminMode)
    : Controller(name, application, adminMode) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    app->Bind(wxEVT_THREAD, &ConsoleController::handleDisplaySingleMessageBox, this,
              APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX);
    app->Bind(wxEVT_THREAD, &ConsoleController::handleDisplayCoalescableMessageBox, this,
              APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX);
    app->Bind(wxEVT_THREAD, &ConsoleController::handleRequestDevicePassword, this,
              APP_EVENT_REQUEST_DEVICE_PASSWORD);
    bound = true;
}

ConsoleController::~ConsoleController() {
    // The clean-up deletes the controller without calling stop; the
    // bindings must not outlive it.
    stop();
}

void ConsoleController::start() {}

void ConsoleController::stop() {
    if (!bound)
        return;
    bound = false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->Unbind(wxEVT_THREAD, &ConsoleController::handleDisplaySingleMessageBox, this,
                APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX);
    app->Unbind(wxEVT_THREAD, &ConsoleController::handleDisplayCoalescableMessageBox, this,
                APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX);
    app->Unbind(wxEVT_THREAD, &ConsoleController::handleRequestDevicePassword, this,
                APP_EVENT_REQUEST_DEVICE_PASSWORD);
}

void ConsoleController::handleDisplaySingleMessageBox(wxThreadEvent& event) {
    logMessage(event);
}

void ConsoleController::handleDisplayCoalescableMessageBox(wxThreadEvent& event) {
    logMessage(event);
}

void ConsoleController::logMessage(wxThreadEvent& event) {
    // The event ends here. The text is the message itself, never a format.
    const MessageBoxEvent message = event.GetPayload<MessageBoxEvent>();
    wxLogMessage("%s", message.text);
}

void ConsoleController::handleRequestDevicePassword(wxThreadEvent& event) {
    event.Skip();
    const RequestDevicePasswordPayload request = event.GetPayload<RequestDevicePasswordPayload>();
    wxLogMessage("Device %u on connection %u needs a password: \"USE,<address>,<password>\" uses it with one",
                 request.address, unsigned(request.connectionId));
}
