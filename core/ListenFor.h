#pragma once

#include "foundation/MainThreadRequest.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>

// One outcome that a text API request keeps waiting for after its command
// has answered: a device reaching a wanted state (device listener) or a
// server's answer under a key (key listener). Registered by the command on
// the main thread, answered by the matching event on the main thread
// (a key listener's answer is the server's answer text), and removed by the
// waiting channel thread. The server's list and the channel thread share
// it, so an answer after the wait ended lands in a listener that still
// exists.
class ListenFor : public std::enable_shared_from_this<ListenFor> {
public:
    // The device is in use by this client / the device is free.
    enum WantedState { IN_USE_BY_US = 0, NOT_IN_USE = 1 };

    ListenFor() = default;
    ListenFor(const ListenFor&) = delete;
    ListenFor& operator=(const ListenFor&) = delete;

    uint32_t address = 0;      // device listener: the server's device address
    uint16_t connectionId = 0; // device listener: the device's connection
    wxString key;              // key listener: the server serial
    wxString failReply = "FAILED";
    int wantedState = IN_USE_BY_US;
    bool keyed = false;
    // A key listener for a server's ignore list (the key is then the
    // connection id): answered by the ignore list, never by a reverse list.
    bool ignoreList = false;
    const std::shared_ptr<MainThreadRequest<wxString>> outcome = MainThreadRequest<wxString>::create();
};
