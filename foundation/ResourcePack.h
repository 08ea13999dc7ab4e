#pragma once

#include <wx/string.h>

// Hands out a resource of the embedded pack by its exact name (case
// included): the XRC description, "language.txt" and "license.txt" decoded
// from UTF-8; a PNG image with one character per byte (ISO-8859-1), so that
// the text's 8-bit form is the file again. A name the pack does not hold
// gives an empty text. Every call returns a new copy.
wxString getResource(const wxString& name);
