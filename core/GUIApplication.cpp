#include "core/GUIApplication.h"

GUIApplication::GUIApplication() : wxApp(), LocalApplication(this) {}

GUIApplication::~GUIApplication() = default;

bool GUIApplication::OnInit() {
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

bool GUIApplication::runToolkitInit() {
    return wxApp::OnInit();
}
