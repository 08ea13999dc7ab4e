/*
 * Runs one modal dialog that shows a single device and keeps it current while it is open. The
 * constructor fills the controls, binds the handlers and then blocks in ShowModal, so each handler
 * here runs inside that nested event loop. Device events for the same address and connection
 * refill the fields, and an answer about time in use starts a one-second timer that counts on
 * locally. The device going, its connection closing or the Close button all lead to end(). The
 * label text is kept as a string beside the control, because answers and ticks build the next text
 * from it.
 */
#include "gui/DevicePropertiesController.h"

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/Translation.h"
#include "gui/DevicePropertiesRules.h"
#include "gui/DialogEscape.h"
#include "gui/GUIController.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

namespace rules = devicepropertiesrules;

namespace {
constexpr int32_t CONNECTION_CLOSED = 8;
} // namespace

DevicePropertiesController::DevicePropertiesController(Application* application, wxWindow* parent,
                                                       const DeviceTreeItemData& device, uint8_t serverMajor,
                                                       uint8_t serverMinor, uint8_t serverRevision)
    : parent(parent), device(device), application(application), serverMajor(serverMajor),
      serverMinor(serverMinor), serverRevision(serverRevision) {
    // When the description cannot be loaded, nothing is bound or shown and the result stays
    // wxID_NONE.
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "devicePropertiesDialog")) {
        wxLogError("The user interface has no \"devicePropertiesDialog\"");
        return;
    }
    fillFields(device);
    bindEvents();
    DialogEscape::closeOnEscape(dialog);
    dialog.Centre(wxBOTH);
    fitToTexts();
    // Blocks until end() or the window's own closing ends the loop, so a caller that declares this
    // object on its stack goes on only after the dialog is over.
    result = dialog.ShowModal();
}

DevicePropertiesController::~DevicePropertiesController() {
    // The timer has the dialog as its event owner, so it is stopped and deleted while the dialog
    // member still exists.
    stopTimer();
    events.clear();
}

void DevicePropertiesController::bindEvents() {
    // Bound without an id, which is why handleTimer compares the id itself.
    events.bind(&dialog, wxEVT_TIMER, &DevicePropertiesController::handleTimer, this);
    events.bind(&dialog, wxEVT_BUTTON, &DevicePropertiesController::handleCloseButton, this, XRCID("closeButton"));
    events.bind(&dialog, wxEVT_HYPERLINK, &DevicePropertiesController::handleRenameDeviceLink, this,
                XRCID("renameDeviceLink"));
    events.on(APP_EVENT_DEVICE_STATE, &DevicePropertiesController::handleDeviceEvent, this);
    events.on(APP_EVENT_CONNECTION_STATE, &DevicePropertiesController::handleConnectionEvent, this);
    events.on(APP_EVENT_TIME_IN_USE_ACK, &DevicePropertiesController::handleTimeInUseAck, this);
}

void DevicePropertiesController::stopTimer() {
    // Callable at any time: without a timer it does nothing, and the pointer is reset so that a
    // later answer can start a new one.
    if (!timer)
        return;
    timer->Stop();
    delete timer;
    timer = nullptr;
}

void DevicePropertiesController::end() {
    // EndModal is only allowed on a dialog that is being shown modally, so a further reason to end
    // finds nothing to do.
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
}

void DevicePropertiesController::fitToTexts() {
    dialog.Fit();
    // Texts of several lines take their full height only once shown.
    dialog.CallAfter([this] { dialog.Fit(); });
}

void DevicePropertiesController::setInUseLabel(const wxString& text) {
    // The unescaped text is remembered here, since handleTimeInUseAck and handleTimer derive the
    // next label from this copy and not from the control.
    inUseLabel = text;
    if (auto* label = XRCCTRL(dialog, "inUseLabel", wxStaticText))
        label->SetLabelText(text); // shown as it is: no mnemonics
}

void DevicePropertiesController::fillFields(const DeviceTreeItemData& shown) {
    // The copy is replaced first: its address and connection id decide which later events belong
    // to this dialog.
    device = shown;
    const wxString inUse = rules::inUseText(device);
    // A device that nobody uses any more loses its timer, which would otherwise go on writing an
    // elapsed time under the text that no one uses it.
    if (!rules::inUse(device))
        stopTimer();
    else if (rules::asksTimeInUse(serverMajor, serverMinor, serverRevision))
        AppEventBus::post(APP_EVENT_GET_TIME_IN_USE,
                          AddressConnIdStringPayload(device.address, device.connectionId, wxString()));
    const struct {
        const char* name;
        wxString value;
    } fields[] = {
        {"nameTextCtrl", rules::displayName(device)},
        {"vendorTextCtrl", device.vendor},
        {"productTextCtrl", device.product},
        {"vendorIdTextCtrl", rules::idText(device.idVendor)},
        {"productIdTextCtrl", rules::idText(device.idProduct)},
        {"serialTextCtrl", device.deviceSerial},
        {"addressTextCtrl", wxString::Format("%u", unsigned(device.address))},
    };
    for (const auto& f : fields) {
        // A control that is absent or of another class is left out, and the other fields are still
        // filled.
        auto* text = wxDynamicCast(dialog.FindWindow(XRCID(f.name)), wxTextCtrl);
        if (!text)
            continue;
        // ChangeValue, unlike SetValue, sends no text event.
        text->ChangeValue(f.value);
        // Wide enough for the whole text.
        const int width = text->GetTextExtent(f.value).GetWidth() + text->FromDIP(10);
        if (width > text->GetBestSize().GetWidth())
            text->SetMinSize(wxSize(width, -1));
    }
    setInUseLabel(inUse);
    if (auto* image = XRCCTRL(dialog, "bitmapImage", wxStaticBitmap))
        image->SetBitmap(wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX));
}

wxString DevicePropertiesController::formatTimeInUse() const {
    return rules::timeInUseLine(since, secondsInUse);
}

void DevicePropertiesController::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent changed = event.GetPayload<DeviceEvent>();
    // Both parts are needed: an address is only meaningful together with its connection, and two
    // servers may each have a device at the same address.
    if (changed.address != device.address || changed.connectionId != device.connectionId)
        return;
    // State 0 means that the device is gone, so there is nothing left to show.
    if (changed.state == 0) {
        end();
        return;
    }
    // The event carries no serial-port name, so the one already known is handed on to the new
    // copy.
    fillFields(DeviceTreeItemData(changed, device.comPortName));
    fitToTexts();
}

void DevicePropertiesController::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const ConnectionEvent connection = event.GetPayload<ConnectionEvent>();
    if (connection.connectionId == device.connectionId && connection.state == CONNECTION_CLOSED)
        end();
}

void DevicePropertiesController::handleTimeInUseAck(wxThreadEvent& event) {
    event.Skip();
    // The answer is taken as it comes: this dialog is the only one that asks.
    const GetTimeInUseAckPayload answer = event.GetPayload<GetTimeInUseAckPayload>();
    secondsInUse = answer.secondsInUse;
    // The start is counted back from now: an answer of 90 seconds taken at 12:01:30 gives
    // 12:00:00. It then stays fixed while secondsInUse grows.
    since = wxDateTime::Now() - wxTimeSpan::Seconds(wxLongLong(int64_t(secondsInUse)));
    setInUseLabel(inUseLabel + "\n" + formatTimeInUse());
    fitToTexts();
    // Later answers set the count anew but leave a running timer alone, so there are never two
    // ticks a second.
    if (!timer) {
        timer = new wxTimer(&dialog, TIMER_ID);
        timer->Start(1000);
    }
}

void DevicePropertiesController::handleTimer(wxTimerEvent& event) {
    if (event.GetId() != TIMER_ID)
        return;
    // Counted here without asking the server again; each tick stands for one second.
    ++secondsInUse;
    setInUseLabel(rules::replaceLastLine(inUseLabel, formatTimeInUse()));
    fitToTexts();
}

void DevicePropertiesController::handleRenameDeviceLink(wxHyperlinkEvent&) {
    // Not passed on: the link opens no web page.
    wxTextEntryDialog prompt(parent, translate("PLEASE_ENTER_NICKNAME_FOR_DEVICE"), GUIController::productName(),
                             device.nickname, wxOK | wxCANCEL);
    prompt.ShowModal();
    // Cancel needs no branch of its own: the prompt takes over its text only on OK, so after
    // Cancel the value is still the old nickname and the request is NOTHING.
    const rules::NicknameRequest request = rules::nicknameRequest(
        device, prompt.GetValue(), application->configGetBool("/General/QualifyNicknameByAddress", true));
    switch (request.kind) {
    case rules::NicknameRequest::NOTHING:
        break;
    case rules::NicknameRequest::COMMA_REFUSED:
        AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX,
                          MessageBoxEvent(translate("NICKNAME_COMMA_ERROR"), wxOK | wxICON_EXCLAMATION));
        break;
    case rules::NicknameRequest::SEND:
        AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME, request.payload);
        break;
    }
}

void DevicePropertiesController::handleCloseButton(wxCommandEvent&) {
    end();
}
