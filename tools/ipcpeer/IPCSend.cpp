// ipcsend: sends one request to the running instance, like the one-shot
// controller, and prints the reply.
//   ipcsend [--socket] <request>
// Exit code: 1 for a reply beginning "FAILED", 2 for "ERROR" or when no
// reply came (the reason is printed on standard error), otherwise 0.
#include "core/IPCClient.h"
#include "foundation/PlatformDefaults.h"

#include <wx/init.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool socket = argc == 3 && std::strcmp(argv[1], "--socket") == 0;
    if (argc != 2 && !socket) {
        std::fprintf(stderr, "usage: ipcsend [--socket] <request>\n");
        return 2;
    }
    std::strcpy(PlatformDefaults::requestPipePath, "/tmp/kdclient");
    std::strcpy(PlatformDefaults::responsePipePath, "/tmp/kdclient_response");
    std::signal(SIGPIPE, SIG_IGN);
    wxInitializer initializer;
    wxString reply, error;
    const wxString request = wxString::FromUTF8(argv[argc - 1]);
    const bool ok = socket ? IPCClient::sendIpcRequestSocket(request, reply, error)
                           : IPCClient::sendIpcRequestPipes(request, reply, error);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.utf8_str().data());
        return 2;
    }
    const std::string bytes = reply.utf8_string();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    if (reply.StartsWith("FAILED"))
        return 1;
    return reply.StartsWith("ERROR") ? 2 : 0;
}
