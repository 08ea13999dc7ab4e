/*
 * Opens an administration package as a modal dialog and supplies the functions its script works
 * with. The constructor runs the whole opening: password prompt, decryption, document check,
 * resource loading, script set-up, handler binding and the modal loop, so it returns when the
 * dialog has ended or a step has failed. The destructor then undoes whatever was reached, guided
 * by flags set along the way. Script functions find controls by name, convert text at the border,
 * count their prompts against the shared limits, and send requests enciphered under the current
 * administrator password.
 */
#include "admin/ServerAdminController.h"

#include "admin/AdminKey.h"
#include "admin/AdminPackageCheck.h"
#include "foundation/ProductInfo.h"
#include "admin/ScriptText.h"
#include "admin/AdminTraffic.h"
#include "admin/script/Engine.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/MessageBoxEvent.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include <mbedtls/platform_util.h>

#include <malloc.h>

#include <algorithm>
#include <stdexcept>

using harlune::script::EvalError;

const char ServerAdminController::TITLE_PREFIX[] = "Brevath Configuration for ";

namespace {

// Both constants must name the same file: the memory handler adds and removes it by the bare name,
// while the resource system loads and unloads it by the URL.
const char MEMORY_FILE_NAME[] = "ServerAdmin.xrc";
const char MEMORY_FILE_URL[] = "memory:ServerAdmin.xrc";

// Only one administration dialog at a time: a second package arriving while
// one is open would share its memory file and resource names.
ServerAdminController* activeOpening = nullptr;

void postMessageBox(const wxString& text, int style) {
    AppEventBus::post(APP_EVENT_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(text, style));
}

void ensureMemoryFileSystem() {
    // The file system takes ownership of the handler and keeps it, so a later opening finds it in
    // place and adds no second one.
    if (!wxFileSystem::HasHandlerForPath("memory:probe"))
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

std::string utf8(const wxString& s) {
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// The hub's name as the hub gave it, made fit to show: no control or
// direction-changing characters, at most 64 characters.
wxString shownServerName(const wxString& name) {
    const size_t MAX_SHOWN = 64;
    wxString out;
    size_t shown = 0;
    // Each character counts toward the limit, replaced or not. A name of 70 characters shows 64
    // and then an ellipsis; one of exactly 64 gets none, because shown has reached its length.
    for (wxString::const_iterator it = name.begin(); it != name.end() && shown < MAX_SHOWN; ++it, ++shown) {
        const wxUint32 c = (*it).GetValue();
        const bool hidden = c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x200e && c <= 0x200f) ||
                            (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
                            c == 0x2029;
        out += hidden ? wxUniChar('?') : *it;
    }
    if (shown < name.length())
        out += wxString::FromUTF8("\xe2\x80\xa6");
    return out;
}

} // namespace

wxString ServerAdminController::passwordPromptText(const wxString& serverName) {
    return "Please enter the administrator password\n\nHub: " + shownServerName(serverName);
}

// Null when no opening is in progress. The pointer is set before the password prompt, so a
// non-null result does not mean that the dialog has been loaded.
ServerAdminController* ServerAdminController::active() { return activeOpening; }

ServerAdminController::ServerAdminController(wxWindow* parentWindow, const uint8_t* data, size_t size,
                                             int connection, const wxString& serverName)
    : parent(parentWindow), files(AdminFileAccess::defaultHubDirectory(serverName)) {
    // A refused second controller never takes the place and never calls open, so its load flags
    // stay unset and its destructor has no resource or memory file to remove.
    if (activeOpening) {
        wxLogError("An administration dialog is already open; the package for %s is not opened", serverName);
        return;
    }
    // Set before open, whose password prompt already runs an event loop in which another package
    // could arrive.
    activeOpening = this;
    open(data, size, connection, serverName);
}

// Each step relies on the ones before it, and a failed step simply returns: the destructor cleans
// up after every exit. On success the call lasts as long as the dialog.
void ServerAdminController::open(const uint8_t* data, size_t size, int connection, const wxString& serverName) {
    {
        // A hub may send its package unasked: the prompt says whose it is.
        wxPasswordEntryDialog prompt(parent, passwordPromptText(serverName), "Enter Password", "",
                                     wxTextEntryDialogStyle);
        if (prompt.ShowModal() != wxID_OK)
            return;
        adminPassword = prompt.GetValue();
    }
    const std::string password = utf8(adminPassword);
    // The limit is tested on the UTF-8 bytes, so a password with accented letters reaches it with
    // fewer characters.
    if (!adminPasswordFits(password)) {
        postMessageBox("The administrator password is too long (at most 56 characters)", wxOK | wxICON_ERROR);
        return;
    }

    std::vector<uint8_t> plain(size);
    // Declared after plain, so its destructor runs while the buffer still exists and zeroes it on
    // each way out of open.
    struct Wipe {
        std::vector<uint8_t>& b;
        ~Wipe() { mbedtls_platform_zeroize(b.data(), b.size()); }
    } wipe{plain};
    if (!adminDecrypt(password, data, plain.data(), size))
        return;
    static const char xml[] = "xml";
    // Finding "xml" anywhere in the decrypted bytes is what passes for a right password here. It
    // says nothing about the document's form, which is checked further down.
    if (std::search(plain.begin(), plain.end(), xml, xml + 3) == plain.end()) {
        postMessageBox("That password is not correct", wxOK | wxICON_ERROR);
        return;
    }
    connectionId = connection;

    const wxString document = decodeStrictUtf8(reinterpret_cast<const char*>(plain.data()), plain.size());
    // The check and the memory file both read this one buffer, so the bytes loaded are exactly the
    // bytes that were checked. Data that is not strict UTF-8 arrives here as an empty document.
    const wxScopedCharBuffer bytes = document.utf8_str();
    // The toolkit trusts its resource documents; this one is checked first,
    // and one that fails the check is never loaded.
    const std::string refused =
        AdminPackageCheck([](const std::string& name) {
            // Asked before the package is loaded, so a hit means that the name belongs to a
            // resource the client already has.
            return wxXmlResource::Get()->GetResourceNode(wxString::FromUTF8(name.c_str())) != nullptr;
        }).problem(bytes.data(), bytes.length());
    if (!refused.empty()) {
        wxLogError("The administration package of %s was refused: %s", serverName, wxString::FromUTF8(refused.c_str()));
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        return;
    }
    ensureMemoryFileSystem();
    wxMemoryFSHandler::AddFile(MEMORY_FILE_NAME, bytes.data(), bytes.length());
    // Set as soon as the file is added: if loading fails next, the destructor still removes it,
    // and a later opening can add the same name again.
    memoryFileAdded = true;

    if (!wxXmlResource::Get()->Load(MEMORY_FILE_URL)) {
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        return;
    }
    resourceLoaded = true;

    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "mainDialog")) {
        wxLogError("No serverAdminDialog found in admin script!");
        return;
    }

    // Handlers are bound below only after set-up has succeeded, so clicks and replies bound here
    // do not reach a script whose set-up failed.
    if (!scriptDialogSetup())
        return;
    bindRemoteExecResponse();
    // The handlers are bound on the dialog itself by control id. Command events travel up from the
    // controls to their parents, so one binding on the dialog is enough.
    bindXrcControlHandlers(wxXmlResource::Get()->GetResourceNode("mainDialog"));
    // Replaces the toolkit's own closing, so that handleClose can hold back a close while a prompt
    // of the script is open.
    dialog.Bind(wxEVT_CLOSE_WINDOW, &ServerAdminController::handleClose, this);

    dialog.SetTitle(TITLE_PREFIX + serverName);
    dialog.Centre(wxBOTH);
    dialog.Show();
    dialog.Iconize(false);
    dialog.Raise();
    // Blocks until endDialog ends the modal run, which keeps the engine, the limits and this
    // object's bindings alive for as long as the dialog is worked.
    dialog.ShowModal();
}

ServerAdminController::~ServerAdminController() {
    // Nothing of the opening outlives it: the reply handler, the engine
    // (with the bounds that point into it), the loaded resource and the
    // memory file.
    events.clear();
    // Must go before the engine: the destructor of the limits clears the watchdog in the engine's
    // interpreter, which therefore has to exist still.
    limits.reset();
    engine.reset();
    if (resourceLoaded)
        wxXmlResource::Get()->Unload(MEMORY_FILE_URL);
    if (memoryFileAdded)
        wxMemoryFSHandler::RemoveFile(MEMORY_FILE_NAME);
    tokenizers.clear();
    // What the script held is given back to the system, not only to the
    // allocator: a package may have made the client hold its whole bound.
    malloc_trim(0);
    // A controller that was refused in the constructor must not free the place of the one that is
    // still open.
    if (activeOpening == this)
        activeOpening = nullptr;
}

// failureRecord is itself a format and needs one %s, which receives the error text. A caller that
// gets false has had the failure logged already.
bool ServerAdminController::runGuarded(const std::function<void()>& evaluation, const wxString& failureRecord) {
    wxString error;
    if (evaluateGuarded(evaluation, error))
        return true;
    scriptRecord(wxLOG_Error, "scriptDialogSetup", wxString::Format(failureRecord, error));
    return false;
}

// ---------------------------------------------------------------- finding controls

wxWindow* ServerAdminController::getControl(const std::string& name) {
    const wxString n = fromScriptText(name);
    // A name wins over a label, and the label is tried when no name matches. Both searches start
    // at the dialog, so windows elsewhere in the client are not considered.
    wxWindow* w = wxWindow::FindWindowByName(n, &dialog);
    if (!w)
        w = wxWindow::FindWindowByLabel(n, &dialog);
    // The prompts the script opens are children of the dialog too, but not
    // the script's to work.
    if (w && wxGetTopLevelParent(w) != &dialog)
        return nullptr;
    return w;
}

template <typename T> T* ServerAdminController::findTyped(const std::string& name) {
    // The cast of a null pointer is null too, so a missing control and one of another type look
    // the same to the caller.
    return dynamic_cast<T*>(getControl(name));
}

wxCheckBox* ServerAdminController::checkBox(const std::string& name) { return findTyped<wxCheckBox>(name); }
wxComboBox* ServerAdminController::comboBox(const std::string& name) { return findTyped<wxComboBox>(name); }
wxRadioButton* ServerAdminController::radioButton(const std::string& name) { return findTyped<wxRadioButton>(name); }
wxButton* ServerAdminController::button(const std::string& name) { return findTyped<wxButton>(name); }
wxChoice* ServerAdminController::choice(const std::string& name) { return findTyped<wxChoice>(name); }
wxTextCtrl* ServerAdminController::textCtrl(const std::string& name) { return findTyped<wxTextCtrl>(name); }
wxBookCtrlBase* ServerAdminController::book(const std::string& name) { return findTyped<wxBookCtrlBase>(name); }

// ---------------------------------------------------------------- strings and tokenizers

unsigned int ServerAdminController::sizeT(int value) { return static_cast<unsigned int>(value); }

wxString ServerAdminController::toWxString(const std::string& text) { return fromScriptText(text); }

// Text goes in as UTF-8 but comes back in the locale's encoding. In a Latin-1 locale the bytes C3
// A9 return as the single byte E9.
std::string ServerAdminController::stdString(const wxString& text) { return toLocaleText(text); }

// Counts characters of the toolkit string, not bytes: the two UTF-8 bytes C3 A9 give a length of
// 1.
int ServerAdminController::wxStringLen(const wxString& text) { return static_cast<int>(text.length()); }

std::string ServerAdminController::subStr(const std::string& text, int start, int length) {
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::subStr(text, start, length);
}

wxStringTokenizer* ServerAdminController::stringTokenizer(const std::string& text, const std::string& delimiters) {
    // A tokenizer keeps its own copy of the text: charged to the script's
    // memory until it is deleted (or the engine goes).
    const wxString t = fromScriptText(text), d = fromScriptText(delimiters);
    // Charged before the tokenizer is made, so that if the charge throws, there is no tokenizer
    // left over to delete.
    engine->interpreter().holdMemory(TokenizerList::bytesFor(t, d));
    return tokenizers.make(t, d);
}

bool ServerAdminController::hasMoreTokens(wxStringTokenizer* tokenizer) {
    // The pointer comes from the script and may be null or already deleted, so it is looked up in
    // the list before it is followed.
    return tokenizers.holds(tokenizer) && tokenizer->HasMoreTokens();
}

wxString ServerAdminController::getNextToken(wxStringTokenizer* tokenizer) {
    if (!tokenizers.holds(tokenizer))
        return wxString();
    return tokenizer->GetNextToken();
}

void ServerAdminController::deleteStringTokenizer(wxStringTokenizer* tokenizer) {
    // The number of bytes that remove reports is given back, the counterpart of the charge made in
    // stringTokenizer.
    engine->interpreter().releaseMemory(tokenizers.remove(tokenizer));
}

std::string ServerAdminController::removeCRLFAndTrim(const std::string& text) { return ::removeCRLFAndTrim(text); }

// ---------------------------------------------------------------- messages, input and log

void ServerAdminController::log(const std::string& text) { scriptTextRecord(wxLOG_Message, "log", text); }

void ServerAdminController::logError(const std::string& text) { scriptTextRecord(wxLOG_Error, "logError", text); }

void ServerAdminController::scriptTextRecord(wxLogLevel level, const char* function, const std::string& text) {
    // Cut before it is decoded (at a character's first byte), so that a
    // long text costs no more than a short one.
    if (text.size() <= MAX_RECORD_LENGTH) {
        scriptRecord(level, function, fromScriptText(text));
        return;
    }
    // text[n] is the first byte to be dropped. If it is the third byte of E2 82 AC, n moves back
    // two places to E2 and the whole character is left out, so the kept part does not end in half
    // a character that would fail decoding.
    size_t n = MAX_RECORD_LENGTH;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    scriptRecord(level, function,
                 wxString::Format("%s... (%lu bytes cut)", fromScriptText(text.substr(0, n)),
                                  static_cast<unsigned long>(text.size() - n)));
}

void ServerAdminController::scriptRecord(wxLogLevel level, const char* function, const wxString& text) {
    // The count belongs to this dialog and is never reset here, so a script that logs in a loop
    // falls silent for good once it is reached.
    if (scriptRecords >= MAX_SCRIPT_RECORDS)
        return;
    wxLogger logger(level, __FILE__, __LINE__, function, wxLOG_COMPONENT);
    // The last permitted record is the notice itself: with a maximum of N, N - 1 texts are logged
    // and the Nth one is replaced by the notice.
    if (++scriptRecords == MAX_SCRIPT_RECORDS) {
        logger.Log("The administration script of this dialog has logged %d records; further ones are dropped",
                   MAX_SCRIPT_RECORDS);
        return;
    }
    // The extra 100 leaves room for the tail that scriptTextRecord adds, so a text cut there is
    // not cut a second time. The text is passed as an argument, not as the format, so percent
    // signs in it print as they stand.
    if (text.length() <= MAX_RECORD_LENGTH + 100)
        logger.Log("%s", text);
    else
        logger.Log("%s... (%lu characters cut)", text.Left(MAX_RECORD_LENGTH),
                   static_cast<unsigned long>(text.length() - MAX_RECORD_LENGTH));
}

void ServerAdminController::errorMsgBox(const std::string& text) {
    // Built before the box is posted: past the prompt bound it throws, and nothing is posted.
    EvaluationLimits::Prompt prompt(*limits);
    postMessageBox(fromLocaleText(text), wxOK | wxICON_ERROR);
}

void ServerAdminController::infoMsgBox(const std::string& text) {
    EvaluationLimits::Prompt prompt(*limits);
    postMessageBox(fromLocaleText(text), wxOK | wxICON_INFORMATION);
}

bool ServerAdminController::yesNoMsgBox(const std::string& text) {
    // ShowModal runs a nested event loop in which replies may be handled. The guard keeps that
    // time off this evaluation's clock and makes handleClose wait.
    EvaluationLimits::Prompt prompt(*limits);
    wxMessageDialog box(nullptr, fromLocaleText(text), PRODUCT_NAME, wxYES_NO | wxICON_QUESTION);
    return box.ShowModal() == wxID_YES;
}

std::string ServerAdminController::getTextInput(const std::string& message, const std::string& defaultValue) {
    EvaluationLimits::Prompt prompt(*limits);
    wxTextEntryDialog input(&dialog, fromScriptText(message), PRODUCT_NAME, fromScriptText(defaultValue),
                            wxTextEntryDialogStyle);
    // Cancelling returns the default's own bytes unchanged, so the script cannot tell it from
    // accepting the default, apart from a possible change of encoding.
    if (input.ShowModal() != wxID_OK)
        return defaultValue;
    return toLocaleText(input.GetValue());
}

std::string ServerAdminController::showPopupMenu(const std::string& menuName) {
    const wxString name = fromScriptText(menuName);
    // An unknown menu name ends here, before the prompt is counted and before the toolkit would
    // log a missing resource.
    if (name.empty() || !wxXmlResource::Get()->GetResourceNode(name))
        return std::string();
    // A popup menu has no menu bar to own it, so the pointer deletes it on every return.
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(name));
    if (!menu)
        return std::string();
    EvaluationLimits::Prompt prompt(*limits);
    const int id = dialog.GetPopupMenuSelectionFromUser(*menu);
    if (id == wxID_NONE)
        return std::string();
    // The script knows menu items by their resource names, so the numeric id is turned back into
    // the name.
    return toLocaleText(wxXmlResource::FindXRCIDById(id));
}

// ---------------------------------------------------------------- local files

bool ServerAdminController::appendFile(const std::string& path, const std::string& hex) {
    std::vector<uint8_t> bytes;
    // One bad pair refuses the whole call before any file is touched, so no partly decoded data is
    // appended.
    if (!decodeHexText(hex, bytes))
        return false;
    return files.appendFile(utf8(fromScriptText(path)), std::string(bytes.begin(), bytes.end()));
}

bool ServerAdminController::deleteFile(const std::string& path) { return files.deleteFile(utf8(fromScriptText(path))); }

std::string ServerAdminController::selectFileForSave(const std::string& defaultName, const std::string& wildcard) {
    EvaluationLimits::Prompt prompt(*limits);
    wxFileDialog chooser(parent, "Save File", "", fromLocaleText(defaultName), fromLocaleText(wildcard),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return std::string();
    const wxString path = chooser.GetPath();
    // The choice is registered with files before the script learns the path. A cancelled chooser
    // registers nothing and returns an empty string.
    files.addChosenForSave(utf8(path));
    return toLocaleText(path);
}

std::string ServerAdminController::selectFileForOpen(const std::string& wildcard) {
    EvaluationLimits::Prompt prompt(*limits);
    wxFileDialog chooser(parent, "Select File", "", "", fromLocaleText(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return std::string();
    const wxString path = chooser.GetPath();
    // Registered as chosen for opening, separately from the paths chosen for saving.
    files.addChosenForOpen(utf8(path));
    return toLocaleText(path);
}

unsigned long ServerAdminController::getFileSize(const std::string& path) {
    return files.getFileSize(utf8(fromScriptText(path)));
}

std::string ServerAdminController::getFileData(const std::string& path) {
    // Five characters of text for every byte, within what the script's
    // values may still hold.
    std::string data;
    // With 1000 bytes left the bound passed is 200, whose escaped text takes exactly 1000
    // characters. A failed read gives the script the same empty string as an empty file.
    if (!files.readFile("GetFileData", utf8(fromScriptText(path)), limits->memoryLeft() / 5, data))
        return std::string();
    return escapeBytes(data.data(), data.size());
}

std::string ServerAdminController::readScriptFile(const std::string& function, const std::string& name,
                                                  std::string& found) {
    const std::string path = utf8(fromScriptText(name));
    std::string text;
    // Script text is kept byte for byte, so the whole remaining memory is the bound, without the
    // division used in getFileData.
    if (!files.readScript(function.c_str(), path, limits->memoryLeft(), text))
        throw std::runtime_error(function + ": cannot read \"" + name + "\"");
    // Set after a successful read, so on failure the caller's value is untouched and the exception
    // carries the name.
    found = path;
    return text;
}

// ---------------------------------------------------------------- control helpers

void ServerAdminController::clear(wxComboBox* combo) {
    // Lookups give null for an unknown control, and the helpers here then do nothing, so a
    // misspelt name does not end the script.
    if (combo)
        combo->Clear();
}

void ServerAdminController::append(wxItemContainer* container, const wxString& item) {
    if (container)
        container->Append(item);
}

void ServerAdminController::setStringSelection(wxItemContainerImmutable* container, const wxString& item) {
    // Selecting from code raises no command event, so the script's choiceSelected callback does
    // not run because of this call.
    if (container)
        container->SetStringSelection(item);
}

wxString ServerAdminController::getValue(wxComboBox* combo) { return combo ? combo->GetValue() : wxString(); }

void ServerAdminController::setLabel(wxButton* target, const std::string& label) {
    if (target)
        target->SetLabel(fromScriptText(label));
}

// ---------------------------------------------------------------- server and client

void ServerAdminController::remoteExec(const std::string& a, const std::string& b, const std::string& c) {
    std::vector<uint8_t> blob;
    // Enciphered under the password in force now. The call returns no answer: a reply arrives
    // later through handleRemoteExecResponse, which calls the script function that the reply
    // names.
    if (!encipherRemoteExecRequest(utf8(adminPassword), StringTriple(a, b, c), blob))
        throw EvalError("RemoteExec: the administrator password gives no cipher key");
    // A request for a connection that has gone finds no protocol handler
    // and is dropped.
    AppEventBus::post(APP_EVENT_REMOTE_EXEC_REQUEST,
                      EncryptedRequest(std::move(blob), static_cast<uint16_t>(connectionId)));
}

std::string ServerAdminController::getAdminPassword() { return toLocaleText(adminPassword); }

void ServerAdminController::setAdminPassword(const std::string& password) {
    const wxString next = fromScriptText(password);
    // The same limit as in open, tested on the UTF-8 form and before anything is enciphered, so a
    // password that is too long leaves the current one in use.
    if (!adminPasswordFits(utf8(next))) {
        wxLogError("SetAdminPassword: the new administrator password is too long (at most 56 characters); "
                   "nothing was sent");
        throw EvalError("SetAdminPassword: the password is too long (at most 56 characters)");
    }
    // The script's bytes and one zero byte, under the old password's key;
    // the new password takes effect at once, without an answer.
    std::vector<uint8_t> blob;
    if (!encipherPasswordChange(utf8(adminPassword), password, blob))
        throw EvalError("SetAdminPassword: the current administrator password gives no cipher key");
    AppEventBus::post(APP_EVENT_SET_ADMIN_PASSWORD,
                      EncryptedRequest(std::move(blob), static_cast<uint16_t>(connectionId)));
    // Replaced last: the change had to be enciphered under the old password, and a throw above
    // leaves the old one in force. Later requests and replies use the new one.
    adminPassword = next;
}

std::string ServerAdminController::getClientVersion() { return PRODUCT_VERSION; }

bool ServerAdminController::isMR3040() { return false; }
