/*
 * Stores two bare pointers and a name; destroying the event frees neither.
 */
#include "foundation/LookupStateChangePayload.h"

LookupStateChangePayload::LookupStateChangePayload(Transport* transport, LookupService* source, const wxString& name)
    : transport(transport), source(source), name(name) {}
