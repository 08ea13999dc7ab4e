/*
 * Copies the host, port and new name into the record without checking them.
 */
#include "foundation/RenameServerByHostnamePortEvent.h"

RenameServerByHostnamePortEvent::RenameServerByHostnamePortEvent(const wxString& hostname, int32_t port, const wxString& newName)
    : hostname(hostname), port(port), newName(newName) {}
