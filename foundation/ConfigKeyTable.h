#pragma once

#include <wx/string.h>

#include <vector>

// How a configuration value is stored, and so which operations read and
// write it: booleans as "1"/"0" with the boolean operations, integers as
// decimal text with the integer operations, texts (also those that hold a
// number) with the text operations.
enum class ConfigValueKind { Boolean, Integer, Text };

struct ConfigKeyInfo {
    const char* key;
    ConfigValueKind kind;
    // The default in its stored form. /General/AutoFind defaults to the
    // application's autoFindAtStart, which is true unless -e was given.
    const char* defaultValue;
};

// Every fixed key of the configuration file with its stored form and
// default. The key families (/AutoShare/..., /Events/...) are built with
// ConfigKey.
class ConfigKeyTable {
public:
    static const std::vector<ConfigKeyInfo>& entries();
    // The entry of key, compared without regard to letter case as the
    // configuration compares names; null when the table has none.
    static const ConfigKeyInfo* find(const wxString& key);
};
