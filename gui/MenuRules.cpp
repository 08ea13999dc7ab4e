/*
 * Decides the ticks, enabled items and labels of the popup menus and what a use command does to
 * each device. Wider auto-use rules override narrower ones: all devices, then the hub, then the
 * device's own keys. Label and action both rest on isInUse and treerules::isBoundHere, so the menu
 * text and the resulting action have to be changed together.
 */
#include "gui/MenuRules.h"

#include "gui/TreeRules.h"

namespace menurules {

bool isRuleOn(bool exists, const wxString& value) {
    return exists && value == "1";
}

ServerMenuState serverMenuState(bool allOn, bool hubOn, bool several) {
    ServerMenuState state;
    // A wider rule ticks the item even when the hub's own rule is off, and the next line then
    // locks it.
    state.autoUseChecked = hubOn || allOn;
    state.autoUseEnabled = !allOn;
    state.propertiesEnabled = !several;
    return state;
}

bool isInUse(const DeviceEvent& device) {
    return (device.state & treerules::DEVICE_IN_USE) != 0;
}

DeviceMenuState deviceMenuState(bool allOn, bool hubOn, const bool ruleOn[RULE_COUNT], bool several,
                                const DeviceEvent& device, bool adminMode) {
    DeviceMenuState state;
    // With only the port rule on, just the second item is ticked; with the hub or global rule on,
    // all three are.
    for (int i = 0; i < RULE_COUNT; ++i)
        state.autoUseChecked[i] = ruleOn[i] || hubOn || allOn;
    state.autoUseEnabled = !allOn && !several && !hubOn;
    state.useEnabled = !hubOn && !allOn;
    state.singleRowItemsEnabled = !several;
    if (!isInUse(device))
        state.useLabelKey = "USE_MENU_ITEM";
    else if (treerules::isBoundHere(device))
        state.useLabelKey = "STOP_USING_MENU_ITEM";
    else
        state.useLabelKey = adminMode ? "DISCONNECT_USER_MENU_ITEM" : "DEVICE_IN_USE_MENU_ITEM";
    return state;
}

UseAction useAction(bool release, const DeviceEvent& device, bool adminMode) {
    // In a mixed selection only devices in the same state as the focused one are acted on: when
    // releasing, a free device is skipped.
    if (isInUse(device) != release)
        return SKIP;
    if (!release)
        return USE;
    if (treerules::isBoundHere(device))
        return STOP_USING;
    // A device bound elsewhere can be released only in admin mode; otherwise its properties are
    // shown.
    return adminMode ? DISCONNECT_USER : SHOW_PROPERTIES;
}

} // namespace menurules
