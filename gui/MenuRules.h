#pragma once

// What the tree's popup menus show for a row, decided from the rule states
// and the row's snapshot: plain functions, so that tables test them without
// a screen.

#include "foundation/DeviceEvent.h"

#include <wx/string.h>

namespace menurules {

// An auto-use rule counts as on only when its key exists with the text "1".
bool isRuleOn(bool exists, const wxString& value);

struct ServerMenuState {
    bool autoUseChecked = false;
    bool autoUseEnabled = false;
    bool propertiesEnabled = false;
};
ServerMenuState serverMenuState(bool allOn, bool hubOn, bool several);

// The device menu's three auto-use items, in menu order.
enum DeviceRule { RULE_DEVICE = 0, RULE_PORT = 1, RULE_DEVICE_PORT = 2, RULE_COUNT = 3 };

struct DeviceMenuState {
    bool autoUseChecked[RULE_COUNT] = {false, false, false};
    bool autoUseEnabled = false;
    bool useEnabled = false;
    bool singleRowItemsEnabled = false; // custom event and properties
    const char* useLabelKey = "USE_MENU_ITEM";
};
// ruleOn: the device's own keys in DeviceRule order.
DeviceMenuState deviceMenuState(bool allOn, bool hubOn, const bool ruleOn[RULE_COUNT], bool several,
                                const DeviceEvent& device, bool adminMode);

// What a use command does with one selected device.
enum UseAction { SKIP, USE, STOP_USING, DISCONNECT_USER, SHOW_PROPERTIES };
// release: the focused device is in use (the command releases).
UseAction useAction(bool release, const DeviceEvent& device, bool adminMode);

bool isInUse(const DeviceEvent& device);

} // namespace menurules
