// Translation lookup: the rules of translate and translateKeysInText on the
// embedded file and on small fixture files that show the search rules.
#include "foundation/ResourcePack.h"
#include "foundation/Translation.h"

#include <gtest/gtest.h>

namespace {

// Selects a language for one test and restores the previous one after it.
class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override { saved = getLanguage(); }
    void TearDown() override { setLanguage(saved); }
    wxString saved;
};

// A file of three sections in which the middle one lacks a key and the last
// one lacks another.
const wxString fixture =
    "EN-US\n"
    "HELLO_TEXT\t\t=Hello\n"
    "ONLY_EARLY\t\t=early English\n"
    "\n"
    "ZH-CN\n"
    "HELLO_TEXT\t\t=Ni hao\n"
    "\n"
    "FR-FR\n"
    "HELLO_TEXT\t\t=Bonjour\n"
    "ONLY_EARLY\t\t=early French\n";

} // namespace

TEST_F(TranslationTest, EnglishAndUnknownLanguage) {
    setLanguage("EN-US");
    EXPECT_EQ(translate("GET_SSL_PASSWORD"), "Enter the SSL certificate password:");
    EXPECT_EQ(translate("AUTO_USE_OFF"), "(Auto-Use all is now off)");
    EXPECT_EQ(translate("AUTO_USE_OFF_FOR_HUB"), "(Auto-Use now off for this hub)");
    EXPECT_EQ(translate("USE_MENU_ITEM"), "Use this device");
    EXPECT_EQ(translate("LOGFILE_OPEN_ERROR_MSG"), "The log file %s cannot be opened (%s)");
    EXPECT_EQ(translate("NO_SUCH_KEY_ANYWHERE"), "NO_SUCH_KEY_ANYWHERE");

    setLanguage("XX-YY");
    EXPECT_EQ(translate("GET_SSL_PASSWORD"), "GET_SSL_PASSWORD");
    EXPECT_EQ(translateKeysInText("GET_SSL_PASSWORD"), "GET_SSL_PASSWORD");
}

TEST_F(TranslationTest, LineBreaksTabsAndTrailingBlanks) {
    setLanguage("EN-US");
    const wxString quit = translate("QUIT_WHILE_USING_MSG");
    EXPECT_EQ(quit, "You are currently using USB devices.\n\nAre you sure you want to quit?");
    EXPECT_EQ(quit.find('\\'), wxString::npos);

    EXPECT_EQ(translate("DEVICE_PROPERTIES_PRODUCT_ID_LABEL"), "Product ID ");
    EXPECT_EQ(translateKeysInText("<label>DEVICE_PROPERTIES_PRODUCT_ID_LABEL</label>"),
              "<label>Product ID</label>");

    EXPECT_EQ(translate("MANAGE_IGNORES_COLUMN_HEADINGS"), "Vendor Id\tProduct Id\tSerial Number");
}

TEST_F(TranslationTest, OtherLanguagesAnswerInTheirOwnSection) {
    setLanguage("DE-DE");
    EXPECT_EQ(translate("EXIT_MENU_ITEM"), "Beenden");
    setLanguage("ZH-CN");
    EXPECT_EQ(translate("EXIT_MENU_ITEM"), wxString::FromUTF8("退出"));
    setLanguage("ES-AR");
    EXPECT_EQ(translate("EXIT_MENU_ITEM"), "Salir");
    EXPECT_EQ(translate("NOT_A_KEY_OF_ES_AR"), "NOT_A_KEY_OF_ES_AR");
}

TEST_F(TranslationTest, NoLanguageSelectedAnswersInEnglishAndReplacesNothing) {
    setLanguage("");
    EXPECT_EQ(translate("GET_SSL_PASSWORD"), "Enter the SSL certificate password:");
    const wxString text = "<title>ABOUT_DIALOG_TITLE</title>";
    EXPECT_EQ(translateKeysInText(text), text);
}

TEST_F(TranslationTest, CodeThatIsOnlyPartOfASectionLine) {
    // "US" occurs inside the "EN-US" line and in English texts: translate
    // searches from there, translateKeysInText needs a line equal to it.
    setLanguage("US");
    EXPECT_EQ(translate("EXIT_MENU_ITEM"), "Exit");
    EXPECT_EQ(translateKeysInText("EXIT_MENU_ITEM"), "EXIT_MENU_ITEM");
}

TEST_F(TranslationTest, KeysInTextAreReplacedLongestFirst) {
    setLanguage("EN-US");
    EXPECT_EQ(translateKeysInText("AUTO_USE_DEVICES_ON_HUB_MENU_ITEM USE_DEVICES_ON_HUB_MENU_ITEM"),
              "Auto-Use all on this Hub Use All on this Hub");
    EXPECT_EQ(translateKeysInText("<label>SAVE_PASSWORD_LABEL</label><label>PASSWORD_LABEL</label>"),
              "<label>Remember</label><label>Password :</label>");
    // No line-feed conversion here.
    EXPECT_EQ(translateKeysInText("QUIT_WHILE_USING_MSG"),
              "You are currently using USB devices.\\n\\nAre you sure you want to quit?");
    // Every occurrence is replaced.
    EXPECT_EQ(translateKeysInText("OK_BUTTON_LABEL/OK_BUTTON_LABEL"), "OK/OK");
}

TEST_F(TranslationTest, TranslatesAKeyInsideXrcText) {
    setLanguage("FR-FR");
    const wxString xrc = getResource("UserInterface.xrc");
    const wxString translated = translateKeysInText(xrc);
    EXPECT_NE(translated.find(wxString::FromUTF8("<title>À propos</title>")), wxString::npos);
    EXPECT_NE(translated.find("<label>Quitter</label>"), wxString::npos);
    EXPECT_EQ(translated.find("EXIT_MENU_ITEM"), wxString::npos);
    // Object names are not keys and stay as they are.
    EXPECT_NE(translated.find("name=\"exitMenuItem\""), wxString::npos);
}

TEST(TranslationRules, MissingKeyComesFromALaterSection) {
    EXPECT_EQ(translateIn(fixture, "ZH-CN", "HELLO_TEXT"), "Ni hao");
    // ZH-CN lacks it: the next section that holds it answers.
    EXPECT_EQ(translateIn(fixture, "ZH-CN", "ONLY_EARLY"), "early French");
    // Never from an earlier section.
    EXPECT_EQ(translateIn(fixture, "FR-FR", "NOT_THERE"), "NOT_THERE");
    // translateKeysInText stays within the section.
    EXPECT_EQ(translateKeysInTextIn(fixture, "ZH-CN", "HELLO_TEXT ONLY_EARLY"), "Ni hao ONLY_EARLY");
}

TEST(TranslationRules, CarriageReturnsAndBlanksInsteadOfTabs) {
    const wxString crlf = "EN-US\r\nHELLO_TEXT\t=Hello\r\n\r\nFR-FR\r\nHELLO_TEXT\t=Bonjour\r\n";
    EXPECT_EQ(translateIn(crlf, "FR-FR", "HELLO_TEXT"), "Bonjour\r");
    EXPECT_EQ(translateKeysInTextIn(crlf, "FR-FR", "[HELLO_TEXT]"), "[Bonjour]");

    const wxString blanks = "EN-US\nHELLO_TEXT    =Hello\n";
    EXPECT_EQ(translateIn(blanks, "EN-US", "HELLO_TEXT"), "HELLO_TEXT");
    EXPECT_EQ(translateKeysInTextIn(blanks, "EN-US", "HELLO_TEXT"), "Hello");
}

TEST(TranslationRules, EmptyCodeEndsAtTheFirstEmptyLine) {
    // The empty line after the first section starts the "section" and the
    // next code line ends it.
    EXPECT_EQ(translateKeysInTextIn(fixture, "", "HELLO_TEXT"), "HELLO_TEXT");
    EXPECT_EQ(translateIn(fixture, "", "HELLO_TEXT"), "Hello");
}
