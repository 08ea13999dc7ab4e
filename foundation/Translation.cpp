#include "foundation/Translation.h"

#include "foundation/ResourcePack.h"

namespace {

// The whole translation file, built from the pack during static
// initialisation and never changed afterwards.
const wxString LANGUAGE_TEXT = getResource("language.txt");

// The selected section's code; written once during start-up.
wxString languageCode;

bool isTrimmedSpace(wxUniChar c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

wxString trimmed(const wxString& s) {
    size_t begin = 0, end = s.length();
    while (begin < end && isTrimmedSpace(s[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

// Replaces every occurrence of `from` in `text`, scanning from the left; the
// inserted text is not searched again.
wxString replaceAll(const wxString& text, const wxString& from, const wxString& to) {
    if (from.empty())
        return text;
    wxString out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(from, pos);
        if (hit == wxString::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.length();
    }
    out.append(text, pos, wxString::npos);
    return out;
}

} // namespace

void setLanguage(const wxString& code) {
    languageCode = code;
}

wxString getLanguage() {
    return languageCode;
}

wxString translateIn(const wxString& file, const wxString& code, const wxString& key) {
    const size_t section = file.find(code);
    if (section == wxString::npos)
        return key;
    // A whole key at the start of a line: a line feed before it, a tab after.
    const size_t match = file.find(wxString('\n') + key + '\t', section);
    if (match == wxString::npos)
        return key;
    const size_t equals = file.find('=', match);
    if (equals == wxString::npos)
        return key;
    const size_t lineEnd = file.find('\n', equals);
    if (lineEnd == wxString::npos)
        return key;
    const wxString value = file.substr(equals + 1, lineEnd - equals - 1);
    return replaceAll(value, "\\n", "\n");
}

wxString translateKeysInTextIn(const wxString& file, const wxString& code, const wxString& text) {
    wxString result = text;
    bool inSection = false;
    size_t pos = 0;
    const size_t size = file.length();
    while (pos <= size) {
        // One line; it ends at LF, CR LF or CR, which is not part of it.
        size_t end = pos;
        while (end < size && file[end] != '\n' && file[end] != '\r')
            ++end;
        const wxString line = file.substr(pos, end - pos);
        if (end < size && file[end] == '\r' && end + 1 < size && file[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;

        if (!inSection) {
            inSection = line == code;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == wxString::npos)
            break;
        result = replaceAll(result, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return result;
}

wxString translate(const wxString& key) {
    return translateIn(LANGUAGE_TEXT, languageCode, key);
}

wxString translateKeysInText(const wxString& text) {
    return translateKeysInTextIn(LANGUAGE_TEXT, languageCode, text);
}
