// The decisions behind the device commands, the merged message window and
// the password prompt, without a screen.
#include "gui/CommandRules.h"

#include <gtest/gtest.h>

#include <wx/defs.h>

using namespace commandrules;

// Checks the commandrules functions against literal tables and single expectations: style bits to
// an icon, server version and serial to a question, version thresholds, and the joining and
// finding of passwords. The tests share no state and can run in any order. The loops use EXPECT
// and print the row's inputs on a failure, so one wrong row does not hide the rows after it.
TEST(CommandRulesTest, MessageIconFollowsTheStyleBits) {
    // The bare numbers are sums of wx flags: 260 is wxOK (4) plus wxICON_WARNING (256), 516 is 4
    // plus 512 for an error, 2052 is 4 plus 2048 for information. Without an error or warning bit
    // the result is ICON_INFORMATION, even for a question.
    const struct {
        long style;
        MessageIcon icon;
    } cases[] = {
        {260, ICON_WARNING},                                 // OK, warning
        {2052, ICON_INFORMATION},                            // OK, information
        {516, ICON_ERROR},                                   // OK, error
        {wxOK | wxICON_ERROR | wxICON_WARNING, ICON_ERROR},  // error wins
        {wxOK, ICON_INFORMATION},
        {wxYES_NO | wxICON_QUESTION, ICON_INFORMATION},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageIcon(c.style), c.icon) << c.style;
}

TEST(CommandRulesTest, IgnoreQuestionNeedsANewServerAndASerial) {
    // Both conditions must hold: a version of at least 3.6.7 and a serial that is not empty.
    // 3.10.0 shows that the parts compare as numbers; as text it would sort below 3.6.7.
    const struct {
        const char* version;
        const char* serial;
        IgnoreQuestion question;
    } cases[] = {
        {"3.6.6", "S1", ASK_ALL_ONLY},      {"3.6.7", "S1", ASK_ALL_OR_SERIAL}, {"4.0.0", "S1", ASK_ALL_OR_SERIAL},
        {"3.5.9", "S1", ASK_ALL_ONLY},      {"4.0.0", "", ASK_ALL_ONLY},        {"2.9.9", "", ASK_ALL_ONLY},
        {"3.10.0", "S1", ASK_ALL_OR_SERIAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ignoreQuestion(c.version, c.serial), c.question) << c.version << " [" << c.serial << "]";
}

TEST(CommandRulesTest, VersionGates) {
    EXPECT_EQ(serverVersion(4, 1, 9), "4.1.9");
    EXPECT_EQ(serverVersion(255, 0, 12), "255.0.12");
    EXPECT_FALSE(supportsReverseClients("2.4.4"));
    // 2.4.5 is the first accepted version, and 2.10.0 must pass too because 10 is greater than 4.
    EXPECT_TRUE(supportsReverseClients("2.4.5"));
    EXPECT_TRUE(supportsReverseClients("2.10.0"));
    EXPECT_FALSE(supportsReverseClients("1.9.9"));
    EXPECT_FALSE(takesUserName("4.1.8"));
    // The major number decides before the revision: 20 is above 9, but 3 is below 4.
    EXPECT_FALSE(takesUserName("3.9.20"));
    EXPECT_TRUE(takesUserName("4.1.9"));
    EXPECT_TRUE(takesUserName("4.2.0"));
    EXPECT_TRUE(takesUserName("5.0.0"));
}

TEST(CommandRulesTest, PasswordComposition) {
    // With a user name the result is user, one backslash, password. Nothing is escaped, so
    // backslashes inside either part stay as they are.
    const struct {
        bool withUserName;
        const char* user;
        const char* password;
        const char* result;
    } cases[] = {
        {false, "", "secret", "secret"},
        {false, "bob", "secret", "secret"}, // older servers take no user name
        {false, "", "", ""},                // empty: a refusal
        {true, "bob", "secret", "bob\\secret"},
        {true, "", "secret", "\\secret"},
        {true, "", "", "\\"}, // not empty: still sent
        {true, "a\\b", "c\\d", "a\\b\\c\\d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composePassword(c.withUserName, c.user, c.password), c.result) << c.user << "/" << c.password;
}

TEST(CommandRulesTest, SavedPasswordLookupComparesWholeKeysOnly) {
    // The list alternates key and password, so only the pieces at even positions, counted from 0,
    // can match. In "hub.2,hub.1" the second piece is the password of hub.2.
    const struct {
        const char* list;
        const char* key;
        bool found;
    } cases[] = {
        {"hub.1,secret", "hub.1", true},
        {"hub.2,x,hub.1,secret", "hub.1", true},
        {"HUB.1,secret", "hub.1", true},     // keys compare as the core compares them
        {"hub.12,secret", "hub.1", false},   // a longer key
        {"xhub.1,secret", "hub.1", false},
        {"hub.2,hub.1", "hub.1", false},     // a password that reads like the key
        {"hub.2,my hub.1 pw", "hub.1", false},
        {"hub.1", "hub.1", false},           // a lone piece is no entry
        {"", "hub.1", false},
        {"hub.1,secret", "", false},
        {"a%2Fb.3,pw", "a%2Fb.3", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasSavedPassword(c.list, c.key), c.found) << c.list << " ? " << c.key;
}
