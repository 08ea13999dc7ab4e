/*
 * Builds the settings record from its arguments. The two arrays are copied by value, so the event
 * does not depend on the caller's arrays afterwards.
 */
#include "foundation/ServerConfigChangedEvent.h"

ServerConfigChangedEvent::ServerConfigChangedEvent(uint16_t connectionId, const wxString& serverName, const wxString& serverSerial, bool ondrelAvailable, bool ondrelEnabled, const std::array<uint8_t, 16>& ondrelId, const std::array<uint8_t, 4>& ondrelPin, uint8_t ondrelAuthorized)
    : connectionId(connectionId), serverName(serverName), serverSerial(serverSerial), ondrelAvailable(ondrelAvailable), ondrelEnabled(ondrelEnabled), ondrelId(ondrelId), ondrelPin(ondrelPin), ondrelAuthorized(ondrelAuthorized) {}
