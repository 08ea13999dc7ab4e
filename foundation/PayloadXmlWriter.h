#pragma once

#include <wx/string.h>

#include <tinyxml2.h>

#include <cstdint>

// Writes the one-element text of a serialisable payload: the element named
// on construction with the attributes in the order in which they are added,
// through tinyxml2's printer in its default (not compact) mode and without
// an XML declaration. The printer writes the predefined entities for
// quotes, ampersands and angle brackets in values and ends the text with one
// line feed.
class PayloadXmlWriter {
public:
    explicit PayloadXmlWriter(const char* elementName);
    PayloadXmlWriter(const PayloadXmlWriter&) = delete;
    PayloadXmlWriter& operator=(const PayloadXmlWriter&) = delete;

    // "%d"
    void addSigned(const char* name, long value);
    // "%u"
    void addUnsigned(const char* name, unsigned long value);
    // "%f": the value widened to double, six decimals, always with a full stop
    void addReal(const char* name, double value);
    // the text as UTF-8
    void addText(const char* name, const wxString& value);
    // "true" or "false"
    void addBool(const char* name, bool value);

    // Closes the element and answers the printed text. Call it once.
    wxString finish();

private:
    tinyxml2::XMLPrinter printer;
};
