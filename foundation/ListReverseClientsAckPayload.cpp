/*
 * Stores a server's reverse-client list with the key it belongs to.
 */
#include "foundation/ListReverseClientsAckPayload.h"

ListReverseClientsAckPayload::ListReverseClientsAckPayload(const wxString& key, const wxString& result)
    : key(key), result(result) {}
