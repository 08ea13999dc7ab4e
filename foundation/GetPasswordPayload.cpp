#include "foundation/GetPasswordPayload.h"

GetPasswordPayload::GetPasswordPayload(const wxString& prompt, wxMutex* mutex, wxCondition* condition, bool* done, wxString* password)
    : prompt(prompt), mutex(mutex), condition(condition), done(done), password(password) {}
