#include "core/ConsoleApplication.h"

ConsoleApplication::ConsoleApplication() : wxAppConsole(), LocalApplication(this) {}

ConsoleApplication::~ConsoleApplication() = default;

bool ConsoleApplication::OnInit() {
    return OnInitImpl();
}

void ConsoleApplication::OnFatalException() {
    OnFatalExceptionImpl();
}

void ConsoleApplication::OnInitCmdLine(wxCmdLineParser& parser) {
    OnInitCmdLineImpl(parser);
}

bool ConsoleApplication::OnCmdLineParsed(wxCmdLineParser& parser) {
    return OnCmdLineParsedImpl(parser);
}

bool ConsoleApplication::OnCmdLineError(wxCmdLineParser& parser) {
    return OnCmdLineErrorImpl(parser);
}

bool ConsoleApplication::runToolkitInit() {
    return wxAppConsole::OnInit();
}
