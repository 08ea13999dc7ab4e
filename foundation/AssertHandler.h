#pragma once

#include <wx/string.h>

// The toolkit's assertion handler (install it with wxSetAssertHandler): logs
// one message-level record "assert:<file>,<line>,<function>,<condition>,
// <message>" and lets the program continue. The texts are logged as they
// are, never used as a format.
void assertHandler(const wxString& file, int line, const wxString& function, const wxString& condition,
                   const wxString& message);
