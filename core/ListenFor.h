#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// One outcome that a text API request keeps waiting for after its command
// has answered: a device reaching a wanted state (device listener) or a
// server's answer under a key (key listener). Registered by the command on
// the main thread, released by the matching event on the main thread, and
// removed and deleted by the waiting channel thread.
class ListenFor : public wxObject {
public:
    // The device is in use by this client / the device is free.
    enum WantedState { IN_USE_BY_US = 0, NOT_IN_USE = 1 };

    ListenFor() = default;
    ListenFor(const ListenFor&) = delete;
    ListenFor& operator=(const ListenFor&) = delete;

    uint32_t address = 0;      // device listener: the server's device address
    uint16_t connectionId = 0; // device listener: the device's connection
    wxString key;              // key listener: the server serial
    wxString result;           // key listener: the answer text once it came
    wxString failReply = "FAILED";
    bool done = false;         // released; guarded by mutex
    std::mutex mutex;
    std::condition_variable condition;
    int wantedState = IN_USE_BY_US;
    bool keyed = false;
};
