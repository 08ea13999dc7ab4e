#pragma once
// The string tokenizers an administration script made. The list owns them:
// a script hands out plain pointers, so every use is checked against the
// list, and a tokenizer that was deleted, or a pointer that was never one of
// ours, is never touched. What the script leaves is freed with the list.
#include <memory>
#include <vector>

class wxString;
class wxStringTokenizer;

class TokenizerList {
public:
    TokenizerList();
    ~TokenizerList();
    TokenizerList(const TokenizerList&) = delete;
    TokenizerList& operator=(const TokenizerList&) = delete;

    // A new tokenizer over the text with the toolkit's default mode.
    wxStringTokenizer* make(const wxString& text, const wxString& delimiters);
    // About what a tokenizer over these texts holds in memory.
    static size_t bytesFor(const wxString& text, const wxString& delimiters);
    // Whether the pointer is a live tokenizer of this list.
    bool holds(const wxStringTokenizer* t) const;
    // Frees it when it is one of ours (answering what it held); anything
    // else is left alone (0).
    size_t remove(const wxStringTokenizer* t);
    size_t size() const { return items.size(); }
    void clear();

private:
    struct Item {
        std::unique_ptr<wxStringTokenizer> tokenizer;
        size_t bytes;
    };
    std::vector<Item> items;
};
