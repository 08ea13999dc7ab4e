#pragma once

#include "core/IPCReplyBuffer.h"

#include <wx/string.h>

#include <string>

// The client side of the local text API: one call sends one request to the
// running instance and returns its reply, or says why none came.
//
// Use (the one-shot road and the instance checks):
//     wxString reply, error;
//     if (IPCClient::sendIpcRequest("IS SERVICE", reply, error)) ... reply
//     else ... error (e.g. "No response from IPC server")
//
// Over the pipes (the default) the pipes carry no request id, so each call
// holds an exclusive lock on the response pipe for its whole exchange:
// concurrent callers, in one process or in several, take turns and each
// gets its own reply. The instance holds the request pipe's lock from the
// read of a request until its reply is written or given up, and a call
// writes its request (ended by a line feed) under that lock only while the
// request pipe is empty: a caller that left its exchange (killed, or not
// reading) never passes its reply to the next. The front end switches to the socket with
// setIpcUseSocket(true); socket calls may run on several threads at once.
//
// Channels (pipes, socket and its directory) that neither root nor the
// calling user owns, or that other users may write, are refused with an
// error naming the path: anyone may create files in /tmp.
class IPCClient {
public:
    // How long the pipe client waits for the first reply byte, and for each
    // further part of the reply.
    static constexpr int REPLY_TIMEOUT_MS = 4000;

    static void setIpcUseSocket(bool useSocket);
    static bool ipcUseSocket();

    // True with the reply set when a reply arrived; false with the error
    // text set otherwise. Blocking.
    static bool sendIpcRequest(const wxString& request, wxString& reply, wxString& error);
    static bool sendIpcRequestPipes(const wxString& request, wxString& reply, wxString& error);
    static bool sendIpcRequestSocket(const wxString& request, wxString& reply, wxString& error);
    // sendIpcRequest with the reply as the bytes that came (UTF-8 from the
    // instance), for replies too large to widen to a wxString.
    static bool sendIpcRequestUtf8(const wxString& request, IPCReplyBuffer& reply, wxString& error);

    // Other channel paths (tests); empty texts restore the defaults
    // (PlatformDefaults' pipes and "/tmp/kdclient_ipc").
    static void setChannelPaths(const wxString& requestPipe, const wxString& responsePipe,
                                const wxString& socketDirectory);

private:
    using Exchange = bool (*)(const wxString& request, IPCReplyBuffer& reply, wxString& error);
    // The exchange with its reply decoded to text.
    static bool decodedExchange(Exchange exchange, const wxString& request, wxString& reply, wxString& error);
    // One exchange over either channel; the reply as received.
    static bool pipesExchange(const wxString& request, IPCReplyBuffer& reply, wxString& error);
    static bool socketExchange(const wxString& request, IPCReplyBuffer& reply, wxString& error);
};
