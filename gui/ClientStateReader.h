#pragma once

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <wx/event.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// A connection snapshot from a "connection" element of the client-state
// document (a missing attribute reads as the empty text).
ConnectionEvent readConnectionElement(const tinyxml2::XMLElement* element);
// A device snapshot from a "device" element.
DeviceEvent readDeviceElement(const tinyxml2::XMLElement* element);

// Turns each client-state document of a running instance into the
// application events its own core would have posted: a connection event per
// changed or new connection, a device event (and a serial-port name event
// when the device has one) per changed or new device, then a closing
// (state 8) per connection and a departure (state 0) per device that the
// previous document had and this one lacks. An element whose text is found
// unchanged in the previous document gives nothing, so the same answer again
// gives nothing at the cost of a parse: a caller that can compare the bytes
// of its answers skips a repeated one before reading it. Used by one thread.
class ClientStateReader {
public:
    ClientStateReader();
    ~ClientStateReader();

    // The events of one answer, given as its UTF-8 text, in posting order.
    // False when the answer is not a well-formed document: then nothing of
    // the earlier state is kept and no event is given. A document without a
    // root element gives no event and leaves the earlier state as it was.
    bool read(std::string_view answer, std::vector<std::unique_ptr<wxThreadEvent>>& events);

private:
    std::unique_ptr<tinyxml2::XMLDocument> previousState;
    // The text of each connection and device element of previousState.
    std::unordered_set<std::string> previousElements;
};
