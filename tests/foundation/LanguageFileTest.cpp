// The structure of the embedded translation file: seven sections with the
// same keys in the same order, placeholders that match the English, key
// order safe for translateKeysInText, and texts that keep the XRC
// description well-formed in every language.
#include "foundation/ResourcePack.h"
#include "foundation/Translation.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<std::string> codes = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};

struct Section {
    std::string code;
    std::vector<std::pair<std::string, std::string>> entries; // key, text (UTF-8)
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

class LanguageFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        raw = std::string(getResource("language.txt").utf8_str());
        Section* current = nullptr;
        bool expectCode = true;
        for (const std::string& line : splitLines(raw)) {
            if (expectCode) {
                sections.push_back({line, {}});
                current = &sections.back();
                expectCode = false;
                continue;
            }
            if (line.empty()) {
                expectCode = true;
                continue;
            }
            // KEY, one or more tabs, optional blanks, "=", text.
            size_t p = 0;
            while (p < line.size() && ((line[p] >= 'A' && line[p] <= 'Z') || line[p] == '_'))
                ++p;
            size_t q = p;
            while (q < line.size() && line[q] == '\t')
                ++q;
            const bool tabbed = q > p;
            while (q < line.size() && line[q] == ' ')
                ++q;
            if (p > 0 && tabbed && q < line.size() && line[q] == '=')
                current->entries.emplace_back(line.substr(0, p), line.substr(q + 1));
            else
                badLines.push_back(line);
        }
    }

    static std::string raw;
    static std::vector<Section> sections;
    static std::vector<std::string> badLines;
};

std::string LanguageFile::raw;
std::vector<Section> LanguageFile::sections;
std::vector<std::string> LanguageFile::badLines;

// The printf conversions of a text, in order ("%s", "%04x", "%d", "%%").
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> out;
    for (size_t p = text.find('%'); p != std::string::npos; p = text.find('%', p)) {
        size_t q = p + 1;
        while (q < text.size() && std::string("-+ #0123456789.hlz").find(text[q]) != std::string::npos)
            ++q;
        if (q < text.size())
            ++q; // the conversion character
        out.push_back(text.substr(p, q - p));
        p = q;
    }
    return out;
}

// The first upper-case word with an underscore (a language key) that is not
// part of a longer identifier, or "".
std::string findKeyLikeWord(const std::string& text) {
    auto isWordChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    size_t p = 0;
    while (p < text.size()) {
        if (!isWordChar(text[p])) {
            ++p;
            continue;
        }
        size_t q = p;
        while (q < text.size() && isWordChar(text[q]))
            ++q;
        const std::string word = text.substr(p, q - p);
        bool upper = true;
        for (char c : word)
            upper = upper && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        // Keys start with a letter; a mnemonic marker before a capital
        // ("(_C)" in a translation) is text, and "ID_" starts an object's
        // identifier, not a key.
        if (upper && word[0] != '_' && word.compare(0, 3, "ID_") != 0 && word.find('_') != std::string::npos)
            return word;
        p = q;
    }
    return "";
}

} // namespace

TEST_F(LanguageFile, FileFormAndSectionOrder) {
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    EXPECT_EQ(raw.find('\r'), std::string::npos) << "lines end in a line feed alone";
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(raw.find("\n\n\n"), std::string::npos);
    EXPECT_TRUE(badLines.empty()) << badLines.front();

    std::vector<std::string> found;
    for (const Section& s : sections)
        found.push_back(s.code);
    EXPECT_EQ(found, codes);
}

TEST_F(LanguageFile, EverySectionHoldsEveryKeyInTheSameOrder) {
    ASSERT_EQ(sections.size(), codes.size());
    const Section& english = sections.front();
    EXPECT_EQ(english.entries.size(), 166u);
    std::set<std::string> unique;
    for (const auto& e : english.entries) {
        EXPECT_TRUE(unique.insert(e.first).second) << "duplicate key " << e.first;
        EXPECT_LE(e.first.size(), 40u) << e.first;
        EXPECT_EQ(e.second.find('='), std::string::npos) << e.first;
    }
    for (const Section& s : sections) {
        SCOPED_TRACE(s.code);
        ASSERT_EQ(s.entries.size(), english.entries.size());
        for (size_t i = 0; i < s.entries.size(); ++i) {
            EXPECT_EQ(s.entries[i].first, english.entries[i].first);
            EXPECT_FALSE(s.entries[i].second.empty()) << s.entries[i].first;
            EXPECT_EQ(s.entries[i].second.find('='), std::string::npos) << s.entries[i].first;
        }
    }
}

TEST_F(LanguageFile, PlaceholdersAndLineBreaksMatchTheEnglish) {
    const Section& english = sections.front();
    for (const Section& s : sections) {
        for (size_t i = 0; i < s.entries.size() && i < english.entries.size(); ++i) {
            const auto& [key, text] = s.entries[i];
            SCOPED_TRACE(s.code + " " + key);
            EXPECT_EQ(placeholders(text), placeholders(english.entries[i].second));
            // Only the two characters backslash and "n" may follow a backslash.
            for (size_t p = text.find('\\'); p != std::string::npos; p = text.find('\\', p + 1))
                EXPECT_TRUE(p + 1 < text.size() && text[p + 1] == 'n');
            const bool tabs = text.find('\t') != std::string::npos;
            EXPECT_EQ(tabs, key == "MANAGE_IGNORES_COLUMN_HEADINGS");
        }
    }
}

TEST_F(LanguageFile, KeyOrderIsSafeForReplacementInText) {
    const Section& english = sections.front();
    // The three longer keys that stand after a key they contain must never
    // occur in the XRC description.
    const std::set<std::pair<std::string, std::string>> allowed = {
        {"UNINSTALL_SERVICE_TEXT", "INSTALL_SERVICE_TEXT"},
        {"DEVICE_IN_USE_MENU_ITEM", "USE_MENU_ITEM"},
        {"SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION", "IGNORE_DEVICE_QUESTION"}};
    const std::string xrc(getResource("UserInterface.xrc").utf8_str());
    for (size_t i = 0; i < english.entries.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const std::string& earlier = english.entries[j].first;
            const std::string& later = english.entries[i].first;
            if (later.find(earlier) == std::string::npos)
                continue;
            EXPECT_TRUE(allowed.count({later, earlier})) << later << " stands after " << earlier;
            EXPECT_EQ(xrc.find(later), std::string::npos) << later;
        }
    }
    // A text that holds a key would be rewritten by it.
    for (const Section& s : sections)
        for (const auto& e : s.entries)
            for (const auto& k : english.entries)
                EXPECT_EQ(e.second.find(k.first), std::string::npos) << s.code << " " << e.first;
}

TEST_F(LanguageFile, EveryLanguageKeepsTheXrcWellFormed) {
    const wxString saved = getLanguage();
    const wxString xrc = getResource("UserInterface.xrc");
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        setLanguage(code);
        const std::string translated(translateKeysInText(xrc).utf8_str());
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(translated.c_str()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
        EXPECT_EQ(findKeyLikeWord(translated), "") << "untranslated key";
    }
    setLanguage(saved);

    // Each text, on its own, as the content of an element.
    for (const Section& s : sections) {
        for (const auto& e : s.entries) {
            const std::string element = "<label>" + e.second + "</label>";
            tinyxml2::XMLDocument doc;
            EXPECT_EQ(doc.Parse(element.c_str()), tinyxml2::XML_SUCCESS) << s.code << " " << e.first;
            const char* back = doc.RootElement() ? doc.RootElement()->GetText() : nullptr;
            EXPECT_EQ(std::string(back ? back : ""), e.second) << s.code << " " << e.first;
        }
    }
}
