#pragma once

// The values of the advanced settings dialog, read from and written to the
// configuration without a screen: plain functions, so that tables test
// them.

#include <wx/string.h>

class Application;

namespace settingsrules {

// The fourteen values as the dialog shows them, in the order they are
// compared.
struct SettingsValues {
    wxString clientCertFile;
    wxString caFile;
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    wxString autoUseDelay;
    wxString autoUseRetryDelay;
    wxString pingPeriod;
    wxString pingTimeout;
    wxString compressionLimit;
    wxString lookupPeriod;
    wxString lookupWait;
    wxString resolverWait;
    wxString language; // a language code, empty for none
    wxString sslPort;

    bool operator==(const SettingsValues& other) const;
    bool operator!=(const SettingsValues& other) const { return !(*this == other); }
};

// The languages offered, in their order: a literal label and its code.
struct Language {
    const char* label;
    const char* code;
};
constexpr int LANGUAGE_COUNT = 7;
const Language& language(int index);
// The index of the language with exactly that code, or -1.
int languageIndex(const wxString& code);


// The values as stored (the two qualify flags from the application's
// start-up flags).
SettingsValues readSettings(Application& application);

// Writes all fourteen values in the dialog's order: texts as typed, the six
// numbers read with leadingNumber and raised to their lower bounds.
void writeSettings(Application& application, const SettingsValues& values);

} // namespace settingsrules
