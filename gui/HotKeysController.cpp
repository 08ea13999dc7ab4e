/*
 * Lets the user edit the two key combinations of one device and keeps those of all devices in a
 * single configuration text. The constructor loads the dialog, parses the stored text into
 * entries, fills both lists from them and stays in the modal loop until the dialog ends. Meanwhile
 * a choice in one list takes that key out of the other. OK turns the two selected texts back into
 * entries, writes the whole list and posts the change event; Cancel leaves the configuration
 * untouched.
 */
#include "gui/HotKeysController.h"

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/Translation.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <climits>

namespace {

const char HOT_KEYS_KEY[] = "/General/HotKeys";
constexpr int32_t MODIFIER_ALT = 1;
constexpr int32_t MODIFIER_CTRL = 2;
constexpr int32_t MODIFIER_SHIFT = 4;
constexpr int32_t MODIFIER_WIN = 8;
constexpr int32_t KEY_CODE_ZERO = 48;

wxString noneText() {
    return translate("HOTKEYS_NONE");
}

// The leading digits of a text as an unsigned 32-bit number (no digits:
// the fallback).
uint32_t readUnsigned(const wxString& text, uint32_t fallback) {
    size_t i = 0;
    uint64_t value = 0;
    bool any = false;
    while (i < text.length() && text[i] >= '0' && text[i] <= '9') {
        // Capped after every digit, so the product cannot outgrow 64 bits: "4294967296" stops at
        // 4294967295 and further digits leave it there.
        value = std::min<uint64_t>(value * 10 + uint64_t(text[i] - '0'), UINT32_MAX);
        any = true;
        ++i;
    }
    return any ? uint32_t(value) : fallback;
}

// A signed decimal number at the start of a text (0 without digits).
int32_t readSigned(const wxString& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.length() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    while (i < text.length() && text[i] >= '0' && text[i] <= '9') {
        // The cap is one above INT32_MAX so that "-2147483648" still reads exactly; without the
        // minus sign the same digits give 2147483647.
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
        ++i;
    }
    if (negative)
        value = -value;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

} // namespace

HotKeysController::HotKeysController(wxWindow* parent, Application* application, const wxString& product,
                                     const wxString& serverSerial, uint32_t address)
    : parent(parent), application(application), serverSerial(serverSerial), address(address) {
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "hotKeysDialog")) {
        wxLogError("The user interface has no \"%s\"", "hotKeysDialog");
        return;
    }
    useChoice = XRCCTRL(dialog, "useChoice", wxChoice);
    stopUsingChoice = XRCCTRL(dialog, "stopUsingChoice", wxChoice);
    // All four controls are checked before anything is bound or shown, since the code below uses
    // both lists without testing them.
    if (!useChoice || !stopUsingChoice || !dialog.FindWindow(XRCID("okButton")) ||
        !dialog.FindWindow(XRCID("cancelButton"))) {
        wxLogError("The user interface's \"%s\" lacks one of its controls", "hotKeysDialog");
        return;
    }
    initChoices();
    dialog.Bind(wxEVT_BUTTON, &HotKeysController::onOkButton, this, XRCID("okButton"));
    dialog.Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { dialog.EndModal(wxID_CANCEL); }, XRCID("cancelButton"));
    dialog.Bind(wxEVT_CHOICE, &HotKeysController::onUseChoice, this, XRCID("useChoice"));
    dialog.Bind(wxEVT_CHOICE, &HotKeysController::onStopUsingChoice, this, XRCID("stopUsingChoice"));
    dialog.SetTitle(translate("HOTKEYS_DIALOG_TITLE") + " (" + product + ")");
    // The loader fits the dialog to its controls; it opens at its own size.
    dialog.SetSize(dialog.FromDIP(wxSize(400, 300)));
    dialog.Centre(wxBOTH);
    // Runs the event loop until the dialog ends, so the constructor returns only then; whatever
    // the dialog needs must be set up above.
    dialog.ShowModal();
}

HotKeysController::~HotKeysController() = default;

// ---- The stored text -----------------------------------------------------------------

std::vector<HotKeysController::HotKeyEntry> HotKeysController::readHotKeys(const wxString& text) {
    std::vector<HotKeyEntry> result;
    // Without this, the split below would give one empty field and so one meaningless entry for an
    // empty setting.
    if (text.empty())
        return result;
    std::vector<wxString> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == wxString::npos ? wxString::npos : comma - start));
        if (comma == wxString::npos)
            break;
        start = comma + 1;
    }
    // Five fields make one entry. A short last group is filled up with empty fields, so "U,AB1,17"
    // gives address 17 with modifiers and key code 0.
    for (size_t i = 0; i < fields.size(); i += 5) {
        auto field = [&](size_t n) { return i + n < fields.size() ? fields[i + n] : wxString(); };
        HotKeyEntry entry;
        entry.use = field(0) == "U";
        entry.serverSerial = field(1);
        // An address without digits is taken as 0.
        entry.address = readUnsigned(field(2), 0);
        entry.modifiers = readSigned(field(3));
        entry.keyCode = readSigned(field(4));
        result.push_back(entry);
    }
    return result;
}

wxString HotKeysController::writeHotKeys(const std::vector<HotKeyEntry>& entries) {
    // A use key CTRL+1 for address 17 on server AB1 becomes "U,AB1,17,2,49". No entries give an
    // empty text, which readHotKeys turns back into no entries.
    wxString text;
    const char* separator = "";
    for (const HotKeyEntry& e : entries) {
        text += wxString::Format("%s%s,%s,%u,%d,%d", separator, e.use ? "U" : "S", e.serverSerial,
                                 unsigned(e.address), int(e.modifiers), int(e.keyCode));
        separator = ",";
    }
    return text;
}

// ---- Key texts -----------------------------------------------------------------------

int32_t HotKeysController::modifiersFromText(const wxString& text) {
    // Plain substring tests, case-sensitive and independent of order; each name found adds its bit
    // once, so "SHIFT+CTRL+5" gives 2 + 4 = 6.
    int32_t modifiers = 0;
    if (text.Contains("CTRL"))
        modifiers += MODIFIER_CTRL;
    if (text.Contains("SHIFT"))
        modifiers += MODIFIER_SHIFT;
    if (text.Contains("ALT"))
        modifiers += MODIFIER_ALT;
    if (text.Contains("WIN"))
        modifiers += MODIFIER_WIN;
    return modifiers;
}

// Reads the number after the last plus sign, or the whole text when there is none: "CTRL+5" gives
// 5 + 48 = 53. Missing digits count as 0 and give 48.
int32_t HotKeysController::keyCodeFromText(const wxString& text) {
    const size_t plus = text.rfind('+');
    const wxString digits = plus == wxString::npos ? text : text.substr(plus + 1);
    return readSigned(digits) + KEY_CODE_ZERO;
}

// The names follow the order of the table, not of the bit values: 6 gives "SHIFT+CTRL" and 0 an
// empty text.
wxString HotKeysController::modifiersToText(int32_t modifiers) {
    wxString text;
    const struct {
        int32_t bit;
        const char* name;
    } names[] = {{MODIFIER_SHIFT, "SHIFT"}, {MODIFIER_CTRL, "CTRL"}, {MODIFIER_ALT, "ALT"}, {MODIFIER_WIN, "WIN"}};
    for (const auto& n : names) {
        if (modifiers & n.bit) {
            if (!text.empty())
                text += "+";
            text += n.name;
        }
    }
    return text;
}

// Reverses keyCodeFromText for codes from 48 up: 57 gives "9".
wxString HotKeysController::keyCodeToText(int32_t keyCode) {
    return wxString::Format("%u", unsigned(keyCode - KEY_CODE_ZERO));
}

wxString HotKeysController::keyText(const HotKeyEntry& entry) {
    return modifiersToText(entry.modifiers) + "+" + keyCodeToText(entry.keyCode);
}

// ---- Loading, filling, choosing, saving ------------------------------------------------

void HotKeysController::loadHotKeys() {
    entries = readHotKeys(application->configGetString(HOT_KEYS_KEY, ""));
}

void HotKeysController::saveHotKeys() {
    // Written before the event is posted, so that a handler reading the setting finds the new
    // list.
    application->configWriteString(HOT_KEYS_KEY, writeHotKeys(entries));
    AppEventBus::post(APP_EVENT_HOT_KEYS_CHANGED);
}

HotKeysController::HotKeyEntry* HotKeysController::findEntry(bool use) {
    for (HotKeyEntry& e : entries)
        if (e.use == use && e.serverSerial == serverSerial && e.address == address)
            return &e;
    return nullptr;
}

void HotKeysController::fillChoices() {
    // This entry goes in first because excludeFromOther falls back to index 0 for it.
    useChoice->Append(noneText());
    stopUsingChoice->Append(noneText());
    const struct {
        int32_t modifiers;
        const char* name;
    } kinds[] = {{MODIFIER_CTRL, "CTRL"}, {MODIFIER_ALT, "ALT"}};
    for (const auto& kind : kinds) {
        for (unsigned digit = 0; digit <= 9; ++digit) {
            bool assigned = false;
            // Looks at the entries of all devices and both directions, so a key assigned anywhere
            // is not offered again. Modifiers must match exactly: SHIFT+CTRL+5 (6) does not hide
            // CTRL+5 (2).
            for (const HotKeyEntry& e : entries)
                assigned = assigned || (e.modifiers == kind.modifiers && e.keyCode == KEY_CODE_ZERO + int32_t(digit));
            if (assigned)
                continue;
            const wxString text = wxString::Format("%s+%u", kind.name, digit);
            useChoice->Append(text);
            stopUsingChoice->Append(text);
        }
    }
}

void HotKeysController::initChoices() {
    // Loading has to come first, because fillChoices leaves out the keys that the entries hold.
    loadHotKeys();
    fillChoices();
    const struct {
        bool use;
        wxChoice* choice;
    } lists[] = {{true, useChoice}, {false, stopUsingChoice}};
    for (const auto& list : lists) {
        if (const HotKeyEntry* e = findEntry(list.use)) {
            const wxString text = keyText(*e);
            // fillChoices skipped this device's own key as assigned, so it is added back to its
            // own list before it can be selected. That also shows a stored combination the lists
            // do not offer, such as SHIFT+CTRL+5.
            list.choice->Append(text);
            list.choice->SetStringSelection(text);
        } else {
            list.choice->SetStringSelection(noneText());
        }
    }
}

// Choosing CTRL+1 and then CTRL+2 in the use list first removes CTRL+1 from the stop list, then
// appends it there again and removes CTRL+2. takenFromOther remembers one key at a time, so giving
// back must come before taking.
void HotKeysController::excludeFromOther(wxChoice* chosen, wxChoice* other, wxString& takenFromOther) {
    if (!takenFromOther.empty()) {
        if (other->FindString(takenFromOther, true) == wxNOT_FOUND)
            other->Append(takenFromOther);
        takenFromOther.clear();
    }
    const wxString text = chosen->GetStringSelection();
    if (text == noneText())
        return;
    const int index = other->FindString(text, true);
    if (index == wxNOT_FOUND)
        return;
    // Moves the selection off the item before it is deleted, since applyChoices later reads the
    // selected text.
    if (other->GetSelection() == index)
        other->SetSelection(0);
    other->Delete(unsigned(index));
    takenFromOther = text;
}

void HotKeysController::onUseChoice(wxCommandEvent&) {
    excludeFromOther(useChoice, stopUsingChoice, takenFromStopList);
}

void HotKeysController::onStopUsingChoice(wxCommandEvent&) {
    excludeFromOther(stopUsingChoice, useChoice, takenFromUseList);
}

void HotKeysController::onOkButton(wxCommandEvent&) {
    if (serverSerial.Contains(",")) {
        // The stored list has no escapes: such a serial would shift every
        // later field of every other device's keys.
        wxLogMessage("Hot keys not stored: the server serial \"%s\" holds a \",\"", serverSerial);
    } else {
        applyChoices();
    }
    dialog.EndModal(wxID_OK);
}

void HotKeysController::applyChoices() {
    applyChoice(true, useChoice->GetStringSelection());
    applyChoice(false, stopUsingChoice->GetStringSelection());
    saveHotKeys();
}

void HotKeysController::applyChoice(bool use, const wxString& text) {
    if (text == noneText()) {
        // Removes the first match, the same one findEntry would return. Erasing invalidates the
        // iterator, so the loop must stop there; no match changes nothing.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->use == use && it->serverSerial == serverSerial && it->address == address) {
                entries.erase(it);
                break;
            }
        }
        return;
    }
    const int32_t modifiers = modifiersFromText(text);
    const int32_t keyCode = keyCodeFromText(text);
    if (HotKeyEntry* e = findEntry(use)) {
        e->modifiers = modifiers;
        e->keyCode = keyCode;
    } else {
        entries.emplace_back(use, serverSerial, address, modifiers, keyCode);
    }
}
