#pragma once

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

class Application;
class wxChoice;
class wxWindow;

// The hot keys of one device: a key combination that uses it and one that
// stops using it, chosen from CTRL+digit and ALT+digit. The assignments of
// all devices are kept together in /General/HotKeys; the dialog loads them
// all and on OK writes them all back and announces the change with
// APP_EVENT_HOT_KEYS_CHANGED. The whole dialog runs modally inside the
// constructor; main thread only.
class HotKeysController : public wxEvtHandler {
public:
    // One assignment.
    class HotKeyEntry : public wxObject {
    public:
        HotKeyEntry() = default;
        HotKeyEntry(bool use, const wxString& serverSerial, uint32_t address, int32_t modifiers, int32_t keyCode)
            : use(use), serverSerial(serverSerial), address(address), modifiers(modifiers), keyCode(keyCode) {}

        bool use = false; // true: uses the device; false: stops using it
        wxString serverSerial;
        uint32_t address = 0;
        int32_t modifiers = 0; // ALT 1, CTRL 2, SHIFT 4, WIN 8
        int32_t keyCode = 0;   // the digits 0 to 9 are 48 to 57
    };

    HotKeysController(wxWindow* parent, Application* application, const wxString& product,
                      const wxString& serverSerial, uint32_t address);
    ~HotKeysController() override;

    // The stored text of /General/HotKeys and back: five comma-separated
    // fields per entry ("U" or "S", server serial, address, modifiers, key
    // code).
    static std::vector<HotKeyEntry> readHotKeys(const wxString& text);
    static wxString writeHotKeys(const std::vector<HotKeyEntry>& entries);

    // Key texts as the lists show them ("CTRL+1", "SHIFT+CTRL+5").
    static int32_t modifiersFromText(const wxString& text);
    static int32_t keyCodeFromText(const wxString& text);
    static wxString modifiersToText(int32_t modifiers);
    static wxString keyCodeToText(int32_t keyCode);
    static wxString keyText(const HotKeyEntry& entry);

    void loadHotKeys();
    void saveHotKeys();
    void initChoices();
    void fillChoices();
    void onUseChoice(wxCommandEvent& event);
    void onStopUsingChoice(wxCommandEvent& event);
    void onOkButton(wxCommandEvent& event);
    void applyChoices();
    void applyChoice(bool use, const wxString& text);

private:
    // The first entry of the edited device with that use flag, or null.
    HotKeyEntry* findEntry(bool use);
    // A choice in one list takes that key out of the other list (and gives
    // back the one taken before).
    static void excludeFromOther(wxChoice* chosen, wxChoice* other, wxString& takenFromOther);

    wxDialog dialog;
    wxWindow* parent;
    Application* application;
    wxString serverSerial;
    uint32_t address;
    std::vector<HotKeyEntry> entries;
    wxChoice* useChoice = nullptr;
    wxChoice* stopUsingChoice = nullptr;
    wxString takenFromStopList; // by the use list's handler
    wxString takenFromUseList;  // by the stop list's handler
};
