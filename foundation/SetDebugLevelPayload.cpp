/*
 * Copies the switch and its marking name into the record.
 */
#include "foundation/SetDebugLevelPayload.h"

SetDebugLevelPayload::SetDebugLevelPayload(bool on, const wxString& name)
    : on(on), name(name) {}
