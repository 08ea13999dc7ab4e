// The script set-up of the administration dialog: the engine, the toolkit
// types and relations the script sees, the 55 functions, and the first run
// of the package's script.
#include "admin/ServerAdminController.h"

#include "admin/ScriptText.h"
#include "admin/script/Engine.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

using harlune::script::Engine;
using harlune::script::EvalError;

namespace {

// A toolkit member function given none raises a script error.
template <typename T> T* object(T* p, const char* name) {
    // Throwing here keeps a null from the script from reaching the toolkit call that follows. The
    // name goes only into the error's text: a null passed to IsChecked gives "Null object given to
    // 'IsChecked'".
    if (!p)
        throw EvalError(std::string("Null object given to '") + name + "'");
    return p;
}

// The first child that is text or CDATA is the whole script; later ones are not read, so a text
// node "a" followed by a CDATA node "b" gives "a". A node with no such child gives an empty text,
// not an error.
wxString scriptText(const wxXmlNode* node) {
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_TEXT_NODE || child->GetType() == wxXML_CDATA_SECTION_NODE)
            return child->GetContent();
    return wxString();
}

} // namespace

// Builds the engine in a fixed order: engine, then the limits tied to its interpreter, then the
// hooks and functions, and the script's text last. The script's first run comes after all of
// these, because its top-level code may already call any registered function. False means that the
// set-up or that first run failed, and the reason has been logged.
bool ServerAdminController::scriptDialogSetup() {
    // The lookup goes through the resources loaded so far, so the package's XRC document has to be
    // loaded before this call.
    const wxXmlNode* scriptNode = wxXmlResource::Get()->GetResourceNode("script");
    if (!scriptNode) {
        wxLogError("There is no script associated with this admin gui!");
        return false;
    }
    std::string text;
    // This try covers the set-up steps only, text conversion included. The evaluation below stays
    // outside it, since runGuarded does its own catching and logging.
    try {
        engine = std::make_unique<Engine>();
        limits = std::make_unique<EvaluationLimits>(engine->interpreter());
        // A close that arrives while a prompt is open is only remembered in closePending; this
        // hook carries it out later. Without it the dialog would stay open after the user had
        // closed it.
        limits->afterPrompts = [this] {
            if (closePending)
                endDialog();
        };
        // The interpreter gets at files through this hook, which hands the request to
        // readScriptFile; found is filled in by that method.
        engine->interpreter().fileReader = [this](const std::string& function, const std::string& name,
                                                  std::string& found) {
            return readScriptFile(function, name, found);
        };
        registerScriptFunctions();
        text = toLocaleText(scriptText(scriptNode));
    } catch (const std::exception& e) {
        wxLogError("scriptDialogSetup caught script exception %s", wxString::FromUTF8(e.what()));
        return false;
    }
    // The lambda holds text by reference, which is sound because runGuarded finishes the
    // evaluation before it returns. The engine outlives this call as a member, so the control
    // handlers and server replies can later call functions that the script defined here.
    return runGuarded([this, &text] { engine->eval(text, "__EVAL__"); },
                      "scriptDialogSetup caught script exception %s");
}

// Needs a live engine and must run before the first evaluation. A name added more than once is an
// overload told apart by its parameters. The lambdas hold a plain this pointer, so the engine must
// not run script code once the controller is gone.
void ServerAdminController::registerScriptFunctions() {
    Engine& e = *engine;
    // Base-class relations (derived, then base): exactly these, not transitive.
    e.addBaseClass<wxWindowBase, wxWindow>();
    // In each pair the base stands first and the derived type second: wxBookCtrlBase is a
    // wxWindow, and wxSimplebook is a wxBookCtrlBase.
    e.addBaseClass<wxWindow, wxBookCtrlBase>();
    e.addBaseClass<wxBookCtrlBase, wxSimplebook>();
    e.addBaseClass<wxWindow, wxControl>();
    e.addBaseClass<wxWindow, wxChoice>();
    e.addBaseClass<wxControl, wxTextCtrl>();
    // A combo box inherits from several toolkit classes, so each base a script may need is listed
    // by itself. The two item container relations let the same pointer go to Append and
    // SetStringSelection.
    e.addBaseClass<wxTextEntry, wxComboBox>();
    e.addBaseClass<wxControl, wxComboBox>();
    e.addBaseClass<wxWindow, wxComboBox>();
    e.addBaseClass<wxItemContainer, wxComboBox>();
    e.addBaseClass<wxItemContainerImmutable, wxComboBox>();
    e.addBaseClass<wxItemContainer, wxChoice>();
    e.addBaseClass<wxItemContainerImmutable, wxChoice>();
    // IsChecked is registered for wxCheckBoxBase, so what CheckBox returns reaches it through the
    // wxCheckBoxBase relation. SetValue on a text control depends in the same way on the
    // wxTextCtrlBase relation.
    e.addBaseClass<wxWindow, wxCheckBoxBase>();
    e.addBaseClass<wxCheckBoxBase, wxCheckBox>();
    e.addBaseClass<wxTextCtrlBase, wxTextCtrl>();

    // Names the types for the script. Enable and Close take a wxWindowBase, and the one type
    // related to it above is wxWindow, which is what GetControl returns.
    e.addType<wxWindow>("wxWindow");
    e.addType<wxChoice>("wxChoice");
    e.addType<wxString>("wxString");
    e.addType<wxBookCtrlBase>("wxBookCtrlBase");
    e.addType<wxSimplebook>("wxSimplebook");
    e.addType<wxTextEntry>("wxTextEntry");
    e.addType<wxTextCtrlBase>("wxTextCtrlBase");
    e.addType<wxTextCtrl>("wxTextCtrl");
    e.addType<wxStaticText>("wxStaticText");
    e.addType<wxComboBox>("wxComboBox");
    e.addType<wxButton>("wxButton");
    e.addType<wxControl>("wxControl");
    e.addType<wxCheckBoxBase>("wxCheckBoxBase");
    e.addType<wxCheckBox>("wxCheckBox");
    e.addType<wxItemContainer>("wxItemContainer");
    e.addType<wxItemContainerImmutable>("wxItemContainerImmutable");
    e.addType<wxStringTokenizer>("wxStringTokenizer");
    e.addType<wxRadioButton>("wxRadioButton");
    // Toolkit strings the script holds count against its memory.
    e.addTypeSize<wxString>([](const wxString& s) { return wxStringBytes(s); });

    // The parameter types of each lambda are the signature the script sees, so changing one
    // changes which script calls match.
    e.add("GetControl", [this](const std::string& n) { return getControl(n); });
    e.add("SizeT", [this](int v) { return sizeT(v); });
    e.add("wxString", [this](const std::string& t) { return toWxString(t); });
    e.add("CheckBox", [this](const std::string& n) { return checkBox(n); });
    e.add("ComboBox", [this](const std::string& n) { return comboBox(n); });
    e.add("RadioButton", [this](const std::string& n) { return radioButton(n); });
    e.add("Button", [this](const std::string& n) { return button(n); });
    e.add("Choice", [this](const std::string& n) { return choice(n); });
    e.add("TextCtrl", [this](const std::string& n) { return textCtrl(n); });
    e.add("Book", [this](const std::string& n) { return book(n); });
    e.add("StdString", [this](const wxString& t) { return stdString(t); });
    e.add("wxStringLen", [this](const wxString& t) { return wxStringLen(t); });
    e.add("SubStr", [this](const std::string& t, int start, int length) { return subStr(t, start, length); });
    e.add("Log", [this](const std::string& t) { log(t); });
    e.add("LogError", [this](const std::string& t) { logError(t); });
    // The shorter forms fill the missing strings with empty ones: RemoteExec("x") becomes
    // remoteExec("x", "", "").
    e.add("RemoteExec", [this](const std::string& a, const std::string& b, const std::string& c) { remoteExec(a, b, c); });
    e.add("RemoteExec", [this](const std::string& a, const std::string& b) { remoteExec(a, b, std::string()); });
    e.add("RemoteExec", [this](const std::string& a) { remoteExec(a, std::string(), std::string()); });
    e.add("StringTokenizer", [this](const std::string& t, const std::string& d) { return stringTokenizer(t, d); });
    e.add("HasMoreTokens", [this](wxStringTokenizer* t) { return hasMoreTokens(t); });
    e.add("GetNextToken", [this](wxStringTokenizer* t) { return getNextToken(t); });
    e.add("DeleteStringTokenizer", [this](wxStringTokenizer* t) { deleteStringTokenizer(t); });
    e.add("ErrorMsgBox", [this](const std::string& t) { errorMsgBox(t); });
    e.add("InfoMsgBox", [this](const std::string& t) { infoMsgBox(t); });
    e.add("YesNoMsgBox", [this](const std::string& t) { return yesNoMsgBox(t); });
    e.add("GetTextInput", [this](const std::string& m, const std::string& d) { return getTextInput(m, d); });
    e.add("RemoveCRLFAndTrim", [this](const std::string& t) { return removeCRLFAndTrim(t); });
    e.add("AppendFile", [this](const std::string& p, const std::string& h) { return appendFile(p, h); });
    e.add("DeleteFile", [this](const std::string& p) { return deleteFile(p); });
    e.add("SelectFileForSave", [this](const std::string& n, const std::string& w) { return selectFileForSave(n, w); });
    e.add("SelectFileForOpen", [this](const std::string& w) { return selectFileForOpen(w); });
    e.add("GetFileSize", [this](const std::string& p) { return getFileSize(p); });
    e.add("GetFileData", [this](const std::string& p) { return getFileData(p); });
    e.add("ShowPopupMenu", [this](const std::string& m) { return showPopupMenu(m); });
    e.add("GetAdminPassword", [this]() { return getAdminPassword(); });
    e.add("SetAdminPassword", [this](const std::string& p) { setAdminPassword(p); });
    // SetSelection has two forms: an item index for a choice, and a page index for a book, which
    // also returns the page selected before.
    e.add("SetSelection", [](wxChoice* c, int n) { object(c, "SetSelection")->SetSelection(n); });
    e.add("GetSelection", [](wxChoice* c) { return object(c, "GetSelection")->GetSelection(); });
    e.add("SetSelection", [](wxBookCtrlBase* b, size_t page) { return object(b, "SetSelection")->SetSelection(page); });
    e.add("IsChecked", [](wxCheckBoxBase* c) { return object(c, "IsChecked")->IsChecked(); });
    e.add("SetValue", [](wxCheckBox* c, bool v) { object(c, "SetValue")->SetValue(v); });
    // A disabled dialog ignores its close box, Escape and every button: it
    // could never be closed, and the main window would stay disabled.
    e.add("Enable", [this](wxWindowBase* w, bool v) {
        // The cast makes both sides the same base pointer type, so the comparison is by identity.
        // Only disabling the dialog is refused: its controls can still be disabled, and enabling
        // the dialog goes through. A null is caught here when v is false and in the next statement
        // when v is true.
        if (!v && object(w, "Enable") == static_cast<wxWindowBase*>(&dialog))
            throw EvalError("Enable: the dialog itself is not disabled");
        return object(w, "Enable")->Enable(v);
    });
    e.add("Close", [](wxWindowBase* w, bool force) { return object(w, "Close")->Close(force); });
    e.add("Clear", [this](wxComboBox* c) { clear(c); });
    e.add("Append", [this](wxItemContainer* c, const wxString& item) { append(c, item); });
    e.add("SetStringSelection", [this](wxItemContainerImmutable* c, const wxString& item) { setStringSelection(c, item); });
    e.add("GetClientVersion", [this]() { return getClientVersion(); });
    // The first argument picks the form: combo boxes and text controls take text, check boxes and
    // radio buttons a bool. GetValue follows the same split but has no check box form; IsChecked
    // serves there.
    e.add("SetValue", [](wxComboBox* c, const wxString& v) { object(c, "SetValue")->SetValue(v); });
    e.add("GetValue", [this](wxComboBox* c) { return getValue(c); });
    e.add("SetValue", [](wxRadioButton* r, bool v) { object(r, "SetValue")->SetValue(v); });
    e.add("GetValue", [](wxRadioButton* r) { return object(r, "GetValue")->GetValue(); });
    e.add("GetValue", [](wxTextCtrl* t) { return object(t, "GetValue")->GetValue(); });
    e.add("SetValue", [](wxTextCtrlBase* t, const wxString& v) { object(t, "SetValue")->SetValue(v); });
    e.add("SetLabel", [this](wxButton* b, const std::string& l) { setLabel(b, l); });
    e.add("isMR3040", [this]() { return isMR3040(); });
}
