#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <mutex>

class ListenFor;

// The rendezvous of one text API request: the channel thread that received
// the request waits on it until the main thread has stored the reply.
// Created, waited on and deleted by IPCServer::processRequest; the main
// thread touches it only until it has set done and signalled.
class SyncClass : public wxObject {
public:
    SyncClass() = default;
    SyncClass(const SyncClass&) = delete;
    SyncClass& operator=(const SyncClass&) = delete;

    wxString reply;              // the command's reply, stored by the main thread
    std::mutex mutex;            // guards reply, done and listener
    std::condition_variable condition;
    bool done = false;           // reply holds the answer
    ListenFor* listener = nullptr; // the outcome the request still waits for, if any
};
