#pragma once

#include "foundation/AppEventSubscription.h"
#include "gui/DeviceTreeItemData.h"

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/object.h>

#include <cstdint>

class Application;
class wxCommandEvent;
class wxHyperlinkEvent;
class wxThreadEvent;
class wxTimer;
class wxTimerEvent;
class wxWindow;

// The device properties dialog: one device of one server, who uses it and
// since when, and a link to give it a nickname on the server. The
// constructor runs the whole modal life of the dialog; meanwhile the dialog
// follows the device and its connection and ends itself when either goes.
// Main thread only.
class DevicePropertiesController : public wxObject {
public:
    // device: a copy of the device row; the version is the server's.
    DevicePropertiesController(Application* application, wxWindow* parent, const DeviceTreeItemData& device,
                               uint8_t serverMajor, uint8_t serverMinor, uint8_t serverRevision);
    ~DevicePropertiesController() override;
    DevicePropertiesController(const DevicePropertiesController&) = delete;
    DevicePropertiesController& operator=(const DevicePropertiesController&) = delete;

    // Shows the device (also on every refresh); asks a newer server how
    // long a used device has been in use.
    void fillFields(const DeviceTreeItemData& device);
    // "Since <date and time> (<elapsed> ago)".
    wxString formatTimeInUse() const;

    // How the dialog ended (wxID_OK when it closed itself or by Close).
    int getResult() const { return result; }

    void handleDeviceEvent(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleTimeInUseAck(wxThreadEvent& event);
    void handleTimer(wxTimerEvent& event);
    void handleRenameDeviceLink(wxHyperlinkEvent& event);
    void handleCloseButton(wxCommandEvent& event);

    // The id of the time-in-use timer.
    static constexpr int TIMER_ID = 1;

private:
    void bindEvents();
    // Fits the dialog to its texts now and again once they are shown.
    void fitToTexts();
    void setInUseLabel(const wxString& text);
    void stopTimer();
    void end();

    wxDialog dialog;
    wxWindow* parent;
    DeviceTreeItemData device;
    Application* application;
    wxTimer* timer = nullptr;
    wxDateTime since; // invalid until the first answer
    uint64_t secondsInUse = 0;
    uint8_t serverMajor, serverMinor, serverRevision;
    wxString inUseLabel; // the label's text as set (shown as it is)
    int result = wxID_NONE;
    AppEventSubscription events; // last: unbinds before the dialog goes
};
