/*
 * Turns events meant for dialogs into log lines, as there is no window to show them in. The
 * constructor subscribes to three application events: both kinds of message box end in logMessage,
 * and a password request becomes a hint naming the command to enter. The subscriptions last until
 * stop or destruction.
 */
#include "core/ConsoleController.h"

#include "foundation/AppEventId.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/RequestDevicePasswordPayload.h"

#include <wx/app.h>
#include <wx/log.h>

ConsoleController::ConsoleController(const wxString& name, Application* application, bool adminMode)
    : Controller(name, application, adminMode) {
    events.on(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, &ConsoleController::handleDisplaySingleMessageBox, this);
    events.on(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX, &ConsoleController::handleDisplayCoalescableMessageBox, this);
    events.on(APP_EVENT_REQUEST_DEVICE_PASSWORD, &ConsoleController::handleRequestDevicePassword, this);
}

// The clean-up deletes the controller without calling stop; the
// subscription unbinds as it goes.
ConsoleController::~ConsoleController() = default;

// Nothing is left to do here: the constructor has already subscribed.
void ConsoleController::start() {}

void ConsoleController::stop() {
    events.clear();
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
    // Skipping lets the event go on to further handlers, unlike the message boxes, which are
    // consumed.
    event.Skip();
    const RequestDevicePasswordPayload request = event.GetPayload<RequestDevicePasswordPayload>();
    // The parts in angle brackets are printed literally, for the user to fill in.
    wxLogMessage("Device %u on connection %u needs a password: \"USE,<address>,<password>\" uses it with one",
                 request.address, unsigned(request.connectionId));
}
