#include "foundation/ClearAutoUsePayload.h"

ClearAutoUsePayload::ClearAutoUsePayload(const wxString& pattern)
    : pattern(pattern) {}
