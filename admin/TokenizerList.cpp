#include "admin/TokenizerList.h"

#include <wx/tokenzr.h>

#include <algorithm>

TokenizerList::TokenizerList() = default;
TokenizerList::~TokenizerList() = default;

wxStringTokenizer* TokenizerList::make(const wxString& text, const wxString& delimiters) {
    items.push_back(std::make_unique<wxStringTokenizer>(text, delimiters));
    return items.back().get();
}

bool TokenizerList::holds(const wxStringTokenizer* t) const {
    if (!t)
        return false;
    return std::any_of(items.begin(), items.end(), [t](const auto& p) { return p.get() == t; });
}

void TokenizerList::remove(const wxStringTokenizer* t) {
    auto it = std::find_if(items.begin(), items.end(), [t](const auto& p) { return p.get() == t; });
    if (it != items.end())
        items.erase(it);
}
