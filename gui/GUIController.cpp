#include "gui/GUIController.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/MessageBoxEvent.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

namespace {
const char productName[] = "Harlune";
}

GUIController::GUIController(const wxString& name, Application* application, bool adminMode)
    : Controller(name, application, adminMode) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    app->Bind(wxEVT_THREAD, &GUIController::handleShowMainWindow, this, APP_EVENT_SHOW_MAIN_WINDOW);
    app->Bind(wxEVT_THREAD, &GUIController::handleDisplayMessageBox, this, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX);
    app->Bind(wxEVT_THREAD, &GUIController::handleDisplayMessageBox, this,
              APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX);
    bound = true;
}

GUIController::~GUIController() {
    stop();
    if (mainFrame) {
        mainFrame->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::onMainFrameClose, this);
        mainFrame->Destroy();
        mainFrame = nullptr;
    }
}

void GUIController::start() {
    if (mainFrame)
        return;
    mainFrame = new wxFrame(nullptr, wxID_ANY, productName);
    mainFrame->Bind(wxEVT_CLOSE_WINDOW, &GUIController::onMainFrameClose, this);
    if (application && application->startMinimized)
        mainFrame->Iconize(true);
    mainFrame->Show(true);
}

void GUIController::stop() {
    if (!bound)
        return;
    bound = false;
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->Unbind(wxEVT_THREAD, &GUIController::handleShowMainWindow, this, APP_EVENT_SHOW_MAIN_WINDOW);
    app->Unbind(wxEVT_THREAD, &GUIController::handleDisplayMessageBox, this, APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX);
    app->Unbind(wxEVT_THREAD, &GUIController::handleDisplayMessageBox, this,
                APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX);
}

void GUIController::handleShowMainWindow(wxThreadEvent& event) {
    event.Skip();
    if (!mainFrame)
        return;
    mainFrame->Iconize(false);
    mainFrame->Show(true);
    mainFrame->Raise();
}

void GUIController::handleDisplayMessageBox(wxThreadEvent& event) {
    const MessageBoxEvent message = event.GetPayload<MessageBoxEvent>();
    wxMessageBox(message.text, productName, message.style, mainFrame);
}

void GUIController::onMainFrameClose(wxCloseEvent& event) {
    // The window stays until the exit chain deletes the controller; a
    // refused exit (devices in use) leaves it open.
    if (event.CanVeto()) {
        event.Veto();
    } else {
        mainFrame->Destroy();
        mainFrame = nullptr;
    }
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
}
