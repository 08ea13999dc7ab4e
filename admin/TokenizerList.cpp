/*
 * Owns the script's tokenizers and finds them by address alone, so a stale or foreign pointer is
 * compared but not dereferenced.
 */
#include "admin/TokenizerList.h"

#include "admin/ScriptText.h"

#include <wx/tokenzr.h>

#include <algorithm>

// Defined here because destroying the items needs the complete wxStringTokenizer type, which the
// header only declares.
TokenizerList::TokenizerList() = default;
TokenizerList::~TokenizerList() = default;

size_t TokenizerList::bytesFor(const wxString& text, const wxString& delimiters) {
    return sizeof(wxStringTokenizer) + wxStringBytes(text) + wxStringBytes(delimiters);
}

wxStringTokenizer* TokenizerList::make(const wxString& text, const wxString& delimiters) {
    // Each tokenizer has its own heap allocation, so the pointer handed out stays valid when the
    // vector grows or closes a gap.
    items.push_back(Item{std::make_unique<wxStringTokenizer>(text, delimiters), bytesFor(text, delimiters)});
    return items.back().tokenizer.get();
}

bool TokenizerList::holds(const wxStringTokenizer* t) const {
    if (!t)
        return false;
    return std::any_of(items.begin(), items.end(), [t](const Item& i) { return i.tokenizer.get() == t; });
}

size_t TokenizerList::remove(const wxStringTokenizer* t) {
    auto it = std::find_if(items.begin(), items.end(), [t](const Item& i) { return i.tokenizer.get() == t; });
    if (it == items.end())
        return 0;
    // Read before the erase, which invalidates the iterator.
    const size_t bytes = it->bytes;
    items.erase(it);
    return bytes;
}
void TokenizerList::clear() { items.clear(); }
