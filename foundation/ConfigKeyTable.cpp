#include "foundation/ConfigKeyTable.h"

const std::vector<ConfigKeyInfo>& ConfigKeyTable::entries() {
    using K = ConfigValueKind;
    static const std::vector<ConfigKeyInfo> table = {
        {"/General/AdminMode", K::Boolean, "0"},
        {"/General/AlwaysOnTop", K::Boolean, "0"},
        {"/General/AutoExpandTree", K::Boolean, "1"},
        {"/General/AutoFind", K::Boolean, "1"},
        {"/General/AutoMinimize", K::Boolean, "0"},
        {"/General/AutoRefreshLookupPeriod", K::Integer, "30"},
        {"/General/AutoUseDelaySec", K::Text, "0"},
        {"/General/BonjourLookupTimeout", K::Integer, "4"},
        {"/General/BonjourResolverTimeout", K::Integer, "2"},
        {"/General/HideSaveDevicePasswordCheckbox", K::Boolean, "0"},
        {"/General/HotKeys", K::Text, ""},
        {"/General/KickUserPrompt", K::Boolean, "1"},
        {"/General/Language", K::Text, "EN-US"},
        {"/General/MainFrameWidth", K::Integer, "400"},
        {"/General/MainFrameHeight", K::Integer, "250"},
        {"/General/MainFrameX", K::Integer, "0"},
        {"/General/MainFrameY", K::Integer, "0"},
        {"/General/OptimizeIso", K::Boolean, "0"},
        {"/General/PresavedPasswords", K::Text, ""},
        {"/General/QualifyByInterface", K::Boolean, "0"},
        {"/General/QualifyByName", K::Boolean, "1"},
        {"/General/QualifyNicknameByAddress", K::Boolean, "1"},
        {"/General/QualifyNicknameBySerial", K::Boolean, "0"},
        {"/General/RetryAutoUseDelaySec", K::Text, "2"},
        {"/General/ReverseLookup", K::Boolean, "0"},
        {"/General/ReverseLookupPort", K::Integer, "17600"},
        {"/General/SSLCAFile", K::Text, ""},
        {"/General/SSLClientCert", K::Text, ""},
        {"/General/SSLPort", K::Text, "17601"},
        {"/General/SSLReverseLookup", K::Boolean, "0"},
        {"/General/SSLReverseLookupPort", K::Integer, "17599"},
        {"/General/ShowMenuItems", K::Text, ""},
        {"/Settings/ManualHubs", K::Text, ""},
        {"/Transport/CompressionLimit", K::Integer, "384"},
        {"/Transport/PingInterval", K::Integer, "3"},
        {"/Transport/PingTimeout", K::Integer, "10"},
    };
    return table;
}

const ConfigKeyInfo* ConfigKeyTable::find(const wxString& key) {
    for (const ConfigKeyInfo& entry : entries())
        if (key.IsSameAs(entry.key, false))
            return &entry;
    return nullptr;
}
