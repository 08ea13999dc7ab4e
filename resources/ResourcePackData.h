#pragma once

#include <cstddef>

// One entry of the embedded resource pack. The table and the bytes are
// generated at build time from the files in resources/ and are read-only.
struct ResourcePackEntry {
    const char* name;
    const unsigned char* data;
    size_t size;
    bool isText; // UTF-8 text (true) or binary image (false)
};

extern const ResourcePackEntry resourcePackEntries[];
extern const size_t resourcePackEntryCount;
