// The administration dialog driven from both sides: its controls call the
// script's callbacks, and the server's replies call the script functions
// they name.
#include "admin/ServerAdminController.h"

#include "admin/AdminTraffic.h"
#include "admin/ScriptText.h"
#include "admin/script/Engine.h"
#include "foundation/AppEventId.h"
#include "foundation/RemoteExecResponse.h"

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/window.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::string utf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// The window name of the control that sent the event.
wxString senderName(const wxCommandEvent& event) {
    const wxWindow* sender = wxDynamicCast(event.GetEventObject(), wxWindow);
    return sender ? sender->GetName() : wxString();
}

// A string of a reply read in the locale's encoding (empty when it cannot
// be), passed on to the script in the same encoding.
std::string replyText(const std::string& s) { return toLocaleText(fromLocaleText(s)); }

} // namespace

bool ServerAdminController::evaluateGuarded(const std::function<void()>& evaluation, wxString& error) {
    try {
        EvaluationLimits::Evaluation scope(*limits);
        evaluation();
        return true;
    } catch (const std::exception& e) {
        error = wxString::FromUTF8(e.what());
    } catch (const harlune::script::ScriptThrow& t) {
        error = wxString::FromUTF8(t.describe().c_str());
    } catch (...) {
        error = "an unknown exception";
    }
    return false;
}

template <typename Sig, typename... Args>
void ServerAdminController::callScript(const char* function, bool userAction, const std::string& name,
                                       const std::function<wxString(const wxString&)>& record,
                                       const Args&... args) {
    if (!engine || !limits)
        return;
    if (userAction)
        limits->renewPrompts();
    std::function<Sig> callback;
    wxString error;
    if (!evaluateGuarded([&] { callback = engine->function<Sig>(name, "__EVAL__"); }, error) ||
        !evaluateGuarded([&] { callback(args...); }, error))
        scriptRecord(wxLOG_Error, function, record(error));
}

// ---------------------------------------------------------------- controls

void ServerAdminController::bindXrcControlHandlers(const wxXmlNode* root) {
    // Depth first in document order, without recursion: the document comes
    // from the server and may nest as deep as it likes.
    std::vector<const wxXmlNode*> pending;
    if (root)
        pending.push_back(root);
    while (!pending.empty()) {
        const wxXmlNode* node = pending.back();
        pending.pop_back();
        wxString cls, name;
        if (node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == "object" &&
            node->GetAttribute("class", &cls) && node->GetAttribute("name", &name)) {
            const int id = wxXmlResource::GetXRCID(name);
            if (cls == "wxButton")
                dialog.Bind(wxEVT_BUTTON, &ServerAdminController::handleButtonClicked, this, id);
            else if (cls == "wxRadioButton")
                dialog.Bind(wxEVT_RADIOBUTTON, &ServerAdminController::handleRadioButtonClicked, this, id);
            else if (cls == "wxChoice")
                dialog.Bind(wxEVT_CHOICE, &ServerAdminController::handleChoiceSelected, this, id);
            else if (cls == "wxCheckBox")
                dialog.Bind(wxEVT_CHECKBOX, &ServerAdminController::handleCheckBoxClicked, this, id);
        }
        const size_t firstChild = pending.size();
        for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
            pending.push_back(child);
        std::reverse(pending.begin() + firstChild, pending.end());
    }
}

void ServerAdminController::handleButtonClicked(wxCommandEvent& event) {
    const wxString name = senderName(event);
    callScript<void(std::string)>(
        "handleButtonClicked", true, "buttonClicked",
        [&](const wxString& error) { return wxString::Format("buttonClicked (%s) script failed, %s", name, error); },
        toLocaleText(name));
}

void ServerAdminController::handleRadioButtonClicked(wxCommandEvent& event) {
    const wxString name = senderName(event);
    callScript<void(std::string)>(
        "handleRadioButtonClicked", true, "radioButtonClicked",
        [&](const wxString& error) { return wxString::Format("radioButtonClicked(%s) script failed, %s", name, error); },
        toLocaleText(name));
}

void ServerAdminController::handleChoiceSelected(wxCommandEvent& event) {
    const wxString name = senderName(event);
    const wxString selection = event.GetString();
    callScript<void(std::string, std::string)>(
        "handleChoiceSelected", true, "choiceSelected",
        [&](const wxString& error) {
            return wxString::Format("choiceSelected(%s, %s) script failed, %s", name, selection, error);
        },
        toLocaleText(name), toLocaleText(selection));
}

void ServerAdminController::handleCheckBoxClicked(wxCommandEvent& event) {
    const wxString name = senderName(event);
    const bool checked = event.GetInt() != 0;
    callScript<void(std::string, bool)>(
        "handleCheckBoxClicked", true, "checkClicked",
        [&](const wxString& error) {
            return wxString::Format("checkClicked(%s, %d) script failed, %s", name, checked ? 1 : 0, error);
        },
        toLocaleText(name), checked);
}

// The toolkit would close a dialog by a click on its cancel button, or on
// its OK button when it has none; when the package wires a button of that
// id, the script's callback keeps the click and the dialog could never be
// closed, by the close box or by the script's own Close.
void ServerAdminController::handleClose(wxCloseEvent&) {
    // A Close from a reply handled while a prompt of the script is open:
    // ending the modal run now would end the prompt's loop instead, so the
    // dialog ends once the last prompt has returned.
    if (limits && limits->promptOpen()) {
        closePending = true;
        return;
    }
    endDialog();
}

void ServerAdminController::endDialog() {
    closePending = false;
    if (dialog.IsModal())
        dialog.EndModal(wxID_CANCEL);
    else
        dialog.Hide();
}

// ---------------------------------------------------------------- replies

void ServerAdminController::bindRemoteExecResponse() {
    events.on(APP_EVENT_REMOTE_EXEC_RESPONSE, &ServerAdminController::handleRemoteExecResponse, this);
}

void ServerAdminController::handleRemoteExecResponse(wxThreadEvent& event) {
    event.Skip();
    const RemoteExecResponse response = event.GetPayload<RemoteExecResponse>();
    StringTriple reply;
    if (!decipherRemoteExecReply(utf8(adminPassword), response.data.data(), response.data.size(), reply))
        return;
    const std::string result = replyText(reply.first);
    const std::string callback = replyText(reply.second);
    const std::string extra = replyText(reply.third);
    if (callback.empty())
        return;
    const auto record = [](const wxString& error) {
        return wxString::Format("handleRemoteExecResponse script failed, %s", error);
    };
    if (extra.empty())
        callScript<void(std::string)>("handleRemoteExecResponse", false, callback, record, result);
    else
        callScript<void(std::string, std::string)>("handleRemoteExecResponse", false, callback, record, result, extra);
}
