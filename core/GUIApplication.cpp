#include "core/GUIApplication.h"

#include "core/ModalLoops.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

GUIApplication::GUIApplication() : wxApp(), LocalApplication(this) {}

GUIApplication::~GUIApplication() {
    ModalLoops::uninstall();
}

bool GUIApplication::OnInit() {
    // The exit ends open dialogs and menus before it deletes windows.
    ModalLoops::install();
    return OnInitImpl();
}

void GUIApplication::OnFatalException() {
    OnFatalExceptionImpl();
}

void GUIApplication::OnInitCmdLine(wxCmdLineParser& parser) {
    OnInitCmdLineImpl(parser);
}

bool GUIApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
    return OnCmdLineParsedImpl(parser);
}

bool GUIApplication::OnCmdLineError(wxCmdLineParser& parser) {
    return OnCmdLineErrorImpl(parser);
}

void GUIApplication::ProcessPendingEvents() {
    // As in the console shell: the records of other threads must not wait
    // for a moment without events.
    wxLog::FlushActive();
    wxApp::ProcessPendingEvents();
    wxLog::FlushActive();
}

bool GUIApplication::runToolkitInit() {
    return wxApp::OnInit();
}

void GUIApplication::showStartFailure(const wxString& text) {
    wxMessageBox(text, getApplicationName(), wxOK | wxICON_ERROR, nullptr);
}
