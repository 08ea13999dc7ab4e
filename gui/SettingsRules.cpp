/*
 * Carries the advanced settings between the application's configuration and a plain struct that
 * holds most of them as text. readSettings supplies a fallback for each missing key and formats
 * numbers as strings; writeSettings goes the other way, parsing six of those strings and raising
 * five of them to a lower bound. A value can therefore come back different from what was typed.
 * Language choices travel as codes, and a table lookup converts between a code and its position in
 * the list.
 */
#include "gui/SettingsRules.h"

#include "foundation/Application.h"
#include "foundation/Utilities.h"

namespace settingsrules {

namespace {
// The position in this table is the index that language() takes and languageIndex() returns, so
// reordering entries changes what an index means. LANGUAGE_COUNT must grow with the table.
const Language languages[LANGUAGE_COUNT] = {
    {"English", "EN-US"}, {"Chinese", "ZH-CN"},  {"French", "FR-FR"},           {"Russian", "RU-RU"},
    {"German", "DE-DE"},  {"Italian", "IT-IT"}, {"Spanish-S.America", "ES-AR"},
};

// There is no upper bound: with a lowest of 2, 1 becomes 2 and 500 stays 500.
long atLeast(long value, long lowest) {
    return value < lowest ? lowest : value;
}
} // namespace

// Compares the texts as typed, not the numbers they stand for, so "3" and "03" count as a change.
// A new field has to be added here as well or edits to it go unnoticed.
bool SettingsValues::operator==(const SettingsValues& o) const {
    return clientCertFile == o.clientCertFile && caFile == o.caFile && qualifyByName == o.qualifyByName &&
           qualifyByInterface == o.qualifyByInterface && autoUseDelay == o.autoUseDelay &&
           autoUseRetryDelay == o.autoUseRetryDelay && pingPeriod == o.pingPeriod && pingTimeout == o.pingTimeout &&
           compressionLimit == o.compressionLimit && lookupPeriod == o.lookupPeriod && lookupWait == o.lookupWait &&
           resolverWait == o.resolverWait && language == o.language && sslPort == o.sslPort;
}

// The index must lie in 0 to 6; the -1 that languageIndex returns for an unknown code has to be
// filtered out first. The reference stays valid for the whole run, as the table is static.
const Language& language(int index) {
    return languages[index];
}

// The comparison is case-sensitive: "DE-DE" gives 4, "de-de" gives -1.
int languageIndex(const wxString& code) {
    for (int i = 0; i < LANGUAGE_COUNT; ++i)
        if (code == languages[i].code)
            return i;
    return -1;
}

SettingsValues readSettings(Application& application) {
    SettingsValues v;
    v.clientCertFile = application.configGetString("/General/SSLClientCert", "");
    v.caFile = application.configGetString("/General/SSLCAFile", "");
    v.qualifyByName = application.qualifyByName;
    v.qualifyByInterface = application.qualifyByInterface;
    // Both auto-use delays stay text in each direction, without parsing or a lower bound.
    v.autoUseDelay = application.configGetString("/General/AutoUseDelaySec", "0");
    v.autoUseRetryDelay = application.configGetString("/General/RetryAutoUseDelaySec", "2");
    // The format must match the getter's type: %d for configGetInt, %ld for configGetLong.
    v.pingPeriod = wxString::Format("%d", application.configGetInt("/Transport/PingInterval", 3));
    v.pingTimeout = wxString::Format("%d", application.configGetInt("/Transport/PingTimeout", 10));
    v.compressionLimit = wxString::Format("%ld", application.configGetLong("/Transport/CompressionLimit", 384));
    v.lookupPeriod = wxString::Format("%ld", application.configGetLong("/General/AutoRefreshLookupPeriod", 30));
    v.lookupWait = wxString::Format("%ld", application.configGetLong("/General/BonjourLookupTimeout", 4));
    v.resolverWait = wxString::Format("%ld", application.configGetLong("/General/BonjourResolverTimeout", 2));
    v.sslPort = application.configGetString("/General/SSLPort", "17601");
    v.language = application.configGetString("/General/Language", "EN-US");
    return v;
}

void writeSettings(Application& application, const SettingsValues& v) {
    application.configWriteString("/General/SSLClientCert", v.clientCertFile);
    application.configWriteString("/General/SSLCAFile", v.caFile);
    application.configWriteBool("/General/QualifyByName", v.qualifyByName);
    application.configWriteBool("/General/QualifyByInterface", v.qualifyByInterface);
    application.configWriteString("/General/AutoUseDelaySec", v.autoUseDelay);
    application.configWriteString("/General/RetryAutoUseDelaySec", v.autoUseRetryDelay);
    // A parsed 1 is stored as 2, while 5 is stored unchanged.
    application.configWriteInt("/Transport/PingInterval", atLeast(leadingNumber(v.pingPeriod), 2), true);
    application.configWriteInt("/Transport/PingTimeout", atLeast(leadingNumber(v.pingTimeout), 1), true);
    // The one number of the six without a lower bound: the parsed value is stored as it is.
    application.configWriteInt("/Transport/CompressionLimit", leadingNumber(v.compressionLimit), true);
    application.configWriteInt("/General/AutoRefreshLookupPeriod", atLeast(leadingNumber(v.lookupPeriod), 10), true);
    application.configWriteInt("/General/BonjourLookupTimeout", atLeast(leadingNumber(v.lookupWait), 2), true);
    application.configWriteInt("/General/BonjourResolverTimeout", atLeast(leadingNumber(v.resolverWait), 2), true);
    application.configWriteString("/General/Language", v.language);
    application.configWriteString("/General/SSLPort", v.sslPort);
}

} // namespace settingsrules
