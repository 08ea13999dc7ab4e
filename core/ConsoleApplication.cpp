#include "core/ConsoleApplication.h"

#include <wx/log.h>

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

void ConsoleApplication::ProcessPendingEvents() {
    // The toolkit keeps the records of other threads until the main thread
    // flushes them, which it does only when it finds no event waiting: a
    // thread that logs and then posts an event can leave its record behind
    // until long after. Records logged before an event was posted go out
    // before its handler runs, and those logged meanwhile right after.
    wxLog::FlushActive();
    wxAppConsole::ProcessPendingEvents();
    wxLog::FlushActive();
}

bool ConsoleApplication::runToolkitInit() {
    return wxAppConsole::OnInit();
}
