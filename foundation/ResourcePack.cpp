#include "foundation/ResourcePack.h"

#include "resources/ResourcePackData.h"

wxString getResource(const wxString& name) {
    for (size_t i = 0; i < resourcePackEntryCount; ++i) {
        const ResourcePackEntry& entry = resourcePackEntries[i];
        if (name != entry.name)
            continue;
        const char* bytes = reinterpret_cast<const char*>(entry.data);
        if (entry.isText)
            return wxString::FromUTF8(bytes, entry.size);
        // Widen byte by byte: byte b becomes the character with code b.
        return wxString(bytes, wxConvISO8859_1, entry.size);
    }
    return wxString();
}
