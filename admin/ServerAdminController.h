#pragma once
// One opening of a server's administration dialog. The server sends an
// enciphered package: an XRC document with the dialog "mainDialog" and a
// "script" object. The constructor asks for the administrator password,
// deciphers the package, loads the dialog, runs the package's script in a
// fresh script engine and shows the dialog modally; it returns when the
// dialog has closed or a step has failed, and the destructor releases the
// engine, the loaded resource and the memory file.
//
// The package is code from the network, run by the client (often as root),
// so the script works under bounds (see EvaluationLimits), reaches only the
// files of AdminFileAccess, starts no program and loads no native code, and
// every entry into the script catches whatever the script throws.
#include "admin/AdminFileAccess.h"
#include "admin/EvaluationLimits.h"
#include "admin/TokenizerList.h"
#include "foundation/AppEventSubscription.h"

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class wxBookCtrlBase;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxItemContainer;
class wxItemContainerImmutable;
class wxRadioButton;
class wxStringTokenizer;
class wxTextCtrl;
class wxWindow;
class wxXmlNode;

namespace harlune::script {
class Engine;
}

class ServerAdminController : public wxObject {
public:
    // parent: the main frame (parent of the prompt, the dialog and the file
    // dialogs); data and size: the package as received (read only).
    ServerAdminController(wxWindow* parent, const uint8_t* data, size_t size, int connectionId,
                          const wxString& serverName);
    ~ServerAdminController() override;
    ServerAdminController(const ServerAdminController&) = delete;
    ServerAdminController& operator=(const ServerAdminController&) = delete;

    // The title prefix of the dialog; the server name follows it.
    static const char TITLE_PREFIX[];
    // The password prompt's text: the request, then the hub's name.
    static wxString passwordPromptText(const wxString& serverName);
    // The opening in progress (only one at a time), or null.
    static ServerAdminController* active();

    // For the callbacks and replies, and for tests.
    harlune::script::Engine* getEngine() const { return engine.get(); }
    wxDialog& getDialog() { return dialog; }
    int getConnectionId() const { return connectionId; }
    const wxString& getAdminPassword() const { return adminPassword; }

    // Runs one evaluation of the script under the bounds, catching whatever
    // it throws: false after a failure, which has been logged as the text
    // given (one %s, for the error's text; never a format of its own).
    bool runGuarded(const std::function<void()>& evaluation, const wxString& failureRecord);

    // Records the script causes (its Log and LogError, its failures): each
    // cut to MAX_RECORD_LENGTH characters, and no more than
    // MAX_SCRIPT_RECORDS of them in one opening, the last saying so. A
    // script (or a hub's chain of replies) would otherwise fill the log file
    // and the log window without end.
    static constexpr size_t MAX_RECORD_LENGTH = 4096;
    static constexpr int MAX_SCRIPT_RECORDS = 1000;
    void scriptRecord(wxLogLevel level, const char* function, const wxString& text);
    // The same for a script string (bytes, decoded as UTF-8 after the cut).
    void scriptTextRecord(wxLogLevel level, const char* function, const std::string& text);

    // The controls of the XRC node tree (depth first) whose class is exactly
    // wxButton, wxRadioButton, wxChoice or wxCheckBox and that have a name
    // call the script's buttonClicked, radioButtonClicked, choiceSelected or
    // checkClicked; the handlers are bound on the dialog and keep the event,
    // so a button named after a standard id does not end the dialog.
    void bindXrcControlHandlers(const wxXmlNode* node);
    // Server replies reach handleRemoteExecResponse until the destructor.
    void bindRemoteExecResponse();
    void handleButtonClicked(wxCommandEvent& event);
    void handleRadioButtonClicked(wxCommandEvent& event);
    void handleChoiceSelected(wxCommandEvent& event);
    void handleCheckBoxClicked(wxCommandEvent& event);
    // The close box and the script's Close end the modal run.
    void handleClose(wxCloseEvent& event);
    // Ends the modal run (or hides the dialog when it is not running).
    void endDialog();
    // A reply: deciphered under the current password, its callback name
    // evaluated and called with the result (and the extra text, when there
    // is one).
    void handleRemoteExecResponse(wxThreadEvent& event);

    // The script functions (script names in the comments).
    wxWindow* getControl(const std::string& name);                // GetControl
    unsigned int sizeT(int value);                                // SizeT
    wxString toWxString(const std::string& text);                 // wxString
    wxCheckBox* checkBox(const std::string& name);                // CheckBox
    wxComboBox* comboBox(const std::string& name);                // ComboBox
    wxRadioButton* radioButton(const std::string& name);          // RadioButton
    wxButton* button(const std::string& name);                    // Button
    wxChoice* choice(const std::string& name);                    // Choice
    wxTextCtrl* textCtrl(const std::string& name);                // TextCtrl
    wxBookCtrlBase* book(const std::string& name);                // Book
    std::string stdString(const wxString& text);                  // StdString
    int wxStringLen(const wxString& text);                        // wxStringLen
    std::string subStr(const std::string& text, int start, int length);  // SubStr
    void log(const std::string& text);                            // Log
    void logError(const std::string& text);                       // LogError
    void remoteExec(const std::string& a, const std::string& b, const std::string& c);  // RemoteExec
    wxStringTokenizer* stringTokenizer(const std::string& text, const std::string& delimiters);  // StringTokenizer
    bool hasMoreTokens(wxStringTokenizer* tokenizer);             // HasMoreTokens
    wxString getNextToken(wxStringTokenizer* tokenizer);          // GetNextToken
    void deleteStringTokenizer(wxStringTokenizer* tokenizer);     // DeleteStringTokenizer
    void errorMsgBox(const std::string& text);                    // ErrorMsgBox
    void infoMsgBox(const std::string& text);                     // InfoMsgBox
    bool yesNoMsgBox(const std::string& text);                    // YesNoMsgBox
    std::string getTextInput(const std::string& message, const std::string& defaultValue);  // GetTextInput
    std::string removeCRLFAndTrim(const std::string& text);       // RemoveCRLFAndTrim
    bool appendFile(const std::string& path, const std::string& hex);  // AppendFile
    bool deleteFile(const std::string& path);                     // DeleteFile
    std::string selectFileForSave(const std::string& defaultName, const std::string& wildcard);  // SelectFileForSave
    std::string selectFileForOpen(const std::string& wildcard);   // SelectFileForOpen
    unsigned long getFileSize(const std::string& path);           // GetFileSize
    std::string getFileData(const std::string& path);             // GetFileData
    std::string showPopupMenu(const std::string& menuName);       // ShowPopupMenu
    std::string getAdminPassword();                               // GetAdminPassword
    void setAdminPassword(const std::string& password);           // SetAdminPassword
    void clear(wxComboBox* combo);                                // Clear
    void append(wxItemContainer* container, const wxString& item);  // Append
    void setStringSelection(wxItemContainerImmutable* container, const wxString& item);  // SetStringSelection
    wxString getValue(wxComboBox* combo);                         // GetValue
    void setLabel(wxButton* button, const std::string& label);    // SetLabel
    std::string getClientVersion();                               // GetClientVersion
    bool isMR3040();                                              // isMR3040

private:
    void open(const uint8_t* data, size_t size, int connectionId, const wxString& serverName);
    bool scriptDialogSetup();
    void registerScriptFunctions();
    std::string readScriptFile(const std::string& function, const std::string& name, std::string& found);
    template <typename T> T* findTyped(const std::string& name);
    // One evaluation under the bounds; false with the error's text after a
    // failure of any kind.
    bool evaluateGuarded(const std::function<void()>& evaluation, wxString& error);
    // A callback named by the script's convention or by the server: the name
    // is evaluated (an evaluation of its own), then the function it gives is
    // called (another). A failure is logged at error level under the
    // function name given, as record(error text).
    // A control's callback is the user's action: the count of prompts
    // starts again (EvaluationLimits::renewPrompts).
    template <typename Sig, typename... Args>
    void callScript(const char* function, bool userAction, const std::string& name,
                    const std::function<wxString(const wxString&)>& record, const Args&... args);

    std::unique_ptr<harlune::script::Engine> engine;
    wxDialog dialog;
    int connectionId = 0;
    wxString adminPassword;
    bool memoryFileAdded = false;
    bool resourceLoaded = false;
    wxWindow* parent;
    // The dialog was closed while a prompt of the script was open.
    bool closePending = false;
    int scriptRecords = 0;

    AdminFileAccess files;
    std::unique_ptr<EvaluationLimits> limits;
    TokenizerList tokenizers;
    // The reply handler; cleared first by the destructor.
    AppEventSubscription events;
};
