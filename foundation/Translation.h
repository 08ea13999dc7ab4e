#pragma once

#include <wx/string.h>

// Translation of the user texts, from the embedded "language.txt": seven
// language sections ("EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT",
// "ES-AR"), each a code line followed by lines "KEY<tab(s)>=text".
//
// The file is read once before main runs; the language is chosen once at
// start-up, before any thread that translates exists. Afterwards both are
// only read, so every function here may be called from any thread.

// Selects the language section by its code, taken exactly as given.
void setLanguage(const wxString& code);

// The selected language code (empty until setLanguage is called).
wxString getLanguage();

// The text of a language key in the selected language. The search runs from
// the selected section to the end of the file, so a key the section lacks
// comes from the next section that has it; a key found nowhere translates to
// itself. Each backslash followed by "n" in the text becomes a line feed.
wxString translate(const wxString& key);

// A copy of the text in which every key of the selected section is replaced
// by its text (trimmed at both ends; no line-feed conversion). Keys are
// applied in file order, so a key that contains another one must stand
// before it in the file. Without a selected section nothing is replaced.
wxString translateKeysInText(const wxString& text);

// For tests: translation against another file's text instead of the
// embedded one, with the same rules.
wxString translateIn(const wxString& languageFile, const wxString& code, const wxString& key);
wxString translateKeysInTextIn(const wxString& languageFile, const wxString& code,
                               const wxString& text);
