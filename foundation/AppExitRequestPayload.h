#pragma once

#include <wx/object.h>
#include <wx/string.h>

// A request to quit the application.
class AppExitRequestPayload : public wxObject {
public:
    AppExitRequestPayload() = default;
    explicit AppExitRequestPayload(bool confirmIfInUse);

    bool confirmIfInUse = false; // the user must confirm quitting while devices are in use
};
