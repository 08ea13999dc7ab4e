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

wxString ConfigKey::autoShareAll() {
    return "/AutoShare/All";
}

wxString ConfigKey::autoShareServer(const wxString& server) {
    return "/AutoShare/" + escapeServerKeyPart(server);
}

wxString ConfigKey::autoSharePort(const wxString& server, uint32_t address) {
    return wxString::Format("/AutoShare/%s.%u", escapeServerKeyPart(server), address);
}

wxString ConfigKey::autoShareDevice(const wxString& server, uint16_t idProduct, uint16_t idVendor) {
    return wxString::Format("/AutoShare/%s.%d.%d", escapeServerKeyPart(server), idProduct, idVendor);
}

wxString ConfigKey::autoShareDevicePort(const wxString& server, uint16_t idProduct, uint16_t idVendor,
                                        uint32_t address) {
    return wxString::Format("/AutoShare/%s.%d.%d.%u", escapeServerKeyPart(server), idProduct, idVendor, address);
}

wxString ConfigKey::hookDevicePort(const wxString& hook, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                   const wxString& server) {
    return wxString::Format("/Events/%s.%04x.%04x.%u.%s", hook, idVendor, idProduct, address,
                            escapeServerKeyPart(server));
}

wxString ConfigKey::hookDevice(const wxString& hook, uint16_t idVendor, uint16_t idProduct) {
    return wxString::Format("/Events/%s.%04x.%04x", hook, idVendor, idProduct);
}

wxString ConfigKey::hookServer(const wxString& hook, const wxString& server) {
    return wxString::Format("/Events/%s.%s", hook, escapeServerKeyPart(server));
}

wxString ConfigKey::savedPasswordDevice(const wxString& server, uint32_t address) {
    return wxString::Format("%s.%u", escapeServerKeyPart(server), address);
}
