/*
 * Prints one XML element step by step: the constructor opens it, the add methods push attributes
 * while its tag is still open, and finish closes it and returns the text.
 */
#include "foundation/PayloadXmlWriter.h"

#include <cstdio>

PayloadXmlWriter::PayloadXmlWriter(const char* elementName) {
    printer.OpenElement(elementName);
}

// The 32-byte buffer is ample: a 64-bit value needs at most 20 characters and the terminator.
void PayloadXmlWriter::addSigned(const char* name, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    printer.PushAttribute(name, text);
}

void PayloadXmlWriter::addUnsigned(const char* name, unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lu", value);
    printer.PushAttribute(name, text);
}

// Six decimals are fixed, so 0.5 is written as 0.500000 and smaller fractions are rounded away.
void PayloadXmlWriter::addReal(const char* name, double value) {
    // Independent of the process locale: a reader elsewhere expects a full
    // stop as the decimal separator.
    printer.PushAttribute(name, wxString::FromCDouble(value, 6).utf8_str().data());
}

// The temporary UTF-8 buffer lives until the call ends, and the printer has copied the text by
// then.
void PayloadXmlWriter::addText(const char* name, const wxString& value) {
    printer.PushAttribute(name, value.utf8_str().data());
}

void PayloadXmlWriter::addBool(const char* name, bool value) {
    printer.PushAttribute(name, value ? "true" : "false");
}

wxString PayloadXmlWriter::finish() {
    printer.CloseElement();
    // CStrSize counts the terminating zero.
    const int size = printer.CStrSize();
    // A size of 41 thus means 40 bytes of text; the zero must not enter the string.
    return wxString::FromUTF8(printer.CStr(), size > 0 ? size - 1 : 0);
}
