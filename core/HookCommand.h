#pragma once

#include <wx/string.h>

// Runs one of the user's hook commands through "/bin/sh -c" and waits for
// it. The command gets the client's standard streams, SIGPIPE and the other
// signals back at their default actions, an empty signal mask, and no other
// descriptor of the client. The result is what the C library's system call
// would answer: the wait status of the shell, or -1 when the shell could not
// be started.
class HookCommand {
public:
    static int run(const wxString& command);
};
