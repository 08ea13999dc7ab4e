// The check, enable and label rules of the tree's menus and the per-row
// action of a use command, without a screen.
#include "gui/MenuRules.h"

#include <gtest/gtest.h>

using namespace menurules;

namespace {

// A device counts as bound here when both UUIDs are equal: with boundHere they are filled with 1,
// otherwise the bound one is filled with 9. State 1 is a free device and state 3 adds the in-use
// bit.
DeviceEvent device(uint8_t state, bool boundHere) {
    DeviceEvent d;
    d.state = state;
    d.connectionUUID.fill(1);
    d.boundConnectionUUID.fill(boundHere ? 1 : 9);
    return d;
}

} // namespace

TEST(MenuRulesTest, OnlyTheTextOneSwitchesARuleOn) {
    EXPECT_TRUE(isRuleOn(true, "1"));
    // The value is compared as exact text and not as a number or a boolean, so "01", "1 " and
    // "true" leave the rule off.
    for (const char* value : {"0", "", "true", "01", "1 ", "yes"})
        EXPECT_FALSE(isRuleOn(true, value)) << value;
    // With the first argument false, even the text "1" does not switch the rule on.
    EXPECT_FALSE(isRuleOn(false, "1"));
}

TEST(MenuRulesTest, ServerMenuChecksAndEnables) {
    // The check mark follows allOn or hubOn, but only allOn disables the item, since the hub's own
    // switch can still be turned off. Selecting several servers affects the properties item alone.
    const struct {
        bool allOn, hubOn, several;
        bool checked, enabled, properties;
    } cases[] = {
        {false, false, false, false, true, true}, {false, true, false, true, true, true},
        {true, false, false, true, false, true},  {true, true, true, true, false, false},
        {false, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        const ServerMenuState s = serverMenuState(c.allOn, c.hubOn, c.several);
        EXPECT_EQ(s.autoUseChecked, c.checked) << c.allOn << c.hubOn << c.several;
        EXPECT_EQ(s.autoUseEnabled, c.enabled) << c.allOn << c.hubOn << c.several;
        EXPECT_EQ(s.propertiesEnabled, c.properties) << c.allOn << c.hubOn << c.several;
    }
}

TEST(MenuRulesTest, DeviceMenuChecksEnablesAndUseLabel) {
    const bool none[RULE_COUNT] = {false, false, false};
    const bool portOnly[RULE_COUNT] = {false, true, false};
    const DeviceEvent freeDevice = device(1, false);

    // The starting point: no rule, one row, a free device. The later calls change one or two
    // arguments from it.
    DeviceMenuState s = deviceMenuState(false, false, none, false, freeDevice, false);
    EXPECT_FALSE(s.autoUseChecked[RULE_DEVICE] || s.autoUseChecked[RULE_PORT] || s.autoUseChecked[RULE_DEVICE_PORT]);
    EXPECT_TRUE(s.autoUseEnabled);
    EXPECT_TRUE(s.useEnabled);
    EXPECT_TRUE(s.singleRowItemsEnabled);
    EXPECT_STREQ(s.useLabelKey, "USE_MENU_ITEM");

    s = deviceMenuState(false, false, portOnly, false, freeDevice, false);
    EXPECT_FALSE(s.autoUseChecked[RULE_DEVICE]);
    EXPECT_TRUE(s.autoUseChecked[RULE_PORT]) << "each item its own key";
    EXPECT_TRUE(s.autoUseEnabled);

    // Either wider switch alone, with no rule of the device's own set, checks all three items and
    // disables them together with the use command.
    for (const bool allOn : {true, false}) {
        s = deviceMenuState(allOn, !allOn, none, false, freeDevice, false);
        SCOPED_TRACE(allOn ? "all on" : "server on");
        for (int i = 0; i < RULE_COUNT; ++i)
            EXPECT_TRUE(s.autoUseChecked[i]);
        EXPECT_FALSE(s.autoUseEnabled);
        EXPECT_FALSE(s.useEnabled);
    }

    // Two selected rows disable the rule items and the single-row items, while using stays
    // possible for the selection.
    s = deviceMenuState(false, false, none, true, freeDevice, false);
    EXPECT_FALSE(s.autoUseEnabled) << "two rows selected";
    EXPECT_FALSE(s.singleRowItemsEnabled);
    EXPECT_TRUE(s.useEnabled);

    EXPECT_STREQ(deviceMenuState(false, false, none, false, device(3, true), false).useLabelKey,
                 "STOP_USING_MENU_ITEM");
    // The device is in use elsewhere in this call and the next. The last argument picks between
    // offering to disconnect that user and just stating that the device is in use.
    EXPECT_STREQ(deviceMenuState(false, false, none, false, device(3, false), true).useLabelKey,
                 "DISCONNECT_USER_MENU_ITEM");
    EXPECT_STREQ(deviceMenuState(false, false, none, false, device(3, false), false).useLabelKey,
                 "DEVICE_IN_USE_MENU_ITEM");
    EXPECT_STREQ(deviceMenuState(false, false, none, false, device(1, true), false).useLabelKey, "USE_MENU_ITEM")
        << "the in-use bit decides, not the uuids";
}

TEST(MenuRulesTest, UseCommandNeverMixesUsingAndReleasing) {
    // The release flag fixes the direction for the whole command, so a row already in the wanted
    // state is skipped and not toggled. When releasing a device bound elsewhere, an admin
    // disconnects the user and others get the properties. A device bound here is released with
    // STOP_USING even for an admin.
    const struct {
        bool release;
        uint8_t state;
        bool boundHere;
        bool admin;
        UseAction action;
    } cases[] = {
        {false, 1, false, false, USE},           {false, 3, true, false, SKIP},
        {false, 3, false, true, SKIP},           {true, 1, false, false, SKIP},
        {true, 3, true, false, STOP_USING},      {true, 3, true, true, STOP_USING},
        {true, 3, false, true, DISCONNECT_USER}, {true, 3, false, false, SHOW_PROPERTIES},
    };
    for (const auto& c : cases)
        EXPECT_EQ(useAction(c.release, device(c.state, c.boundHere), c.admin), c.action)
            << c.release << " state " << int(c.state) << " here " << c.boundHere << " admin " << c.admin;
}
