#include "foundation/ConfigKey.h"

namespace {
void appendEscaped(wxString& out, wxUniChar c) {
    out += wxString::Format("%%%02X", static_cast<unsigned>(c.GetValue()));
}
} // namespace

wxString escapeServerKeyPart(const wxString& name) {
    wxString out;
    out.reserve(name.length());
    const size_t last = name.length() ? name.length() - 1 : 0;
    size_t index = 0;
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it, ++index) {
        const wxUniChar c = *it;
        const wxUniChar::value_type v = c.GetValue();
        if (c == '%' || c == '/' || v < 0x20 || v == 0x7F || (c == ' ' && (index == 0 || index == last)))
            appendEscaped(out, c);
        else
            out += c;
    }
    return out;
}
