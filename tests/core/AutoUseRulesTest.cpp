// The auto-use rules on their own: a real configuration file and real
// records, and a fake of the use request that keeps what was asked and with
// what delay, so that the delays are seen without waiting for them.
#include "core/AutoUseRules.h"
#include "core/ClientRecords.h"
#include "core/ConfigStore.h"
#include "foundation/AppEventId.h"
#include "foundation/BindAckEvent.h"
#include "foundation/ConfigKey.h"
#include "harness/MemoryApplication.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using Use = std::tuple<uint32_t, uint16_t, long>; // address, connection, delay in seconds

class AutoUseRulesTest : public ::testing::Test {
protected:
    AutoUseRulesTest() {
        app.qualifyByName = true;
        config.open(wxString(tree.path("kdclient.ini")));
        ConnectionEvent c;
        c.connectionId = 7;
        c.state = 3;
        c.serverName = "hub";
        c.serverSerial = "SN-1";
        c.host = "10.0.0.5";
        c.port = 7575;
        records.applyConnectionState(c);
        connection = c;
    }

    DeviceEvent device(uint32_t address, uint8_t state) {
        DeviceEvent d;
        d.connectionId = 7;
        d.address = address;
        d.idVendor = 0x0a5c;
        d.idProduct = 0x2101;
        d.state = state;
        d.serverSerial = "SN-1";
        return d;
    }
    // A device's new state as the core hands it over: the records first.
    void report(const DeviceEvent& d) {
        records.applyDeviceState(d);
        rules.deviceStateChanged(d);
    }
    wxString value(const wxString& key) {
        wxString out;
        return config.readString(key, out) ? out : wxString("<absent>");
    }

    testutil::TempTree tree;
    testutil::MemoryApplication app;
    ConfigStore config;
    ClientRecords records{app};
    ConnectionEvent connection;
    std::vector<Use> uses;
    AutoUseRules rules{app, config, records,
                       [this](uint32_t address, uint16_t connectionId, long delay) {
                           uses.emplace_back(address, connectionId, delay);
                       }};
};

TEST_F(AutoUseRulesTest, EveryRuleKindInAnyLetterCaseAsksForAFreeDeviceOnly) {
    const wxString keys[] = {
        ConfigKey::autoShareDevicePort("hub", 0x2101, 0x0a5c, 5),
        ConfigKey::autoShareDevice("hub", 0x2101, 0x0a5c),
        ConfigKey::autoSharePort("hub", 5),
        ConfigKey::autoShareServer("hub"),
        ConfigKey::autoShareAll(),
    };
    for (const wxString& key : keys) {
        SCOPED_TRACE(key.utf8_string());
        // The entry's name in another letter case than the key's.
        const wxString stored = key.BeforeLast('/') + "/" + key.AfterLast('/').Upper();
        config.deleteGroup("/AutoShare");
        config.writeString(stored, "1");
        uses.clear();
        report(device(5, DeviceEvent::PRESENT | DeviceEvent::IN_USE));
        report(device(5, 0));
        EXPECT_TRUE(uses.empty());
        report(device(5, DeviceEvent::PRESENT));
        EXPECT_EQ(uses, std::vector<Use>{Use(5, 7, 0)});
        // Only exactly "1" is a rule.
        config.writeString(stored, "yes");
        report(device(5, DeviceEvent::PRESENT));
        EXPECT_EQ(uses.size(), 1u);
    }
}

TEST_F(AutoUseRulesTest, ADeviceTakenAwayWaitsThreeSecondsOnceAndTheSettingOverridesThat) {
    config.writeString(ConfigKey::autoShareAll(), "1");
    rules.deviceTakenAway(5, 7);
    report(device(5, DeviceEvent::PRESENT));
    report(device(5, DeviceEvent::PRESENT));
    EXPECT_EQ(uses, (std::vector<Use>{Use(5, 7, 3), Use(5, 7, 0)}));
    EXPECT_TRUE(rules.takenAwayDevices().empty());

    // With a configured delay every request waits that long; the entry of a
    // device taken away is kept for when the delay is gone.
    uses.clear();
    config.writeString("/General/AutoUseDelaySec", "12");
    rules.deviceTakenAway(5, 7);
    report(device(5, DeviceEvent::PRESENT));
    EXPECT_EQ(uses, std::vector<Use>{Use(5, 7, 12)});
    EXPECT_EQ(rules.takenAwayDevices().size(), 1u);
    config.writeString("/General/AutoUseDelaySec", "-4");
    report(device(5, DeviceEvent::PRESENT));
    EXPECT_EQ(uses.back(), Use(5, 7, 3));
}

TEST_F(AutoUseRulesTest, ADeferredUseIsAskedForOnceWhenFreeAndDroppedWhenInUseOrTheConnectionEnds) {
    rules.useDeferred(QualifiedAddressPayload(5, 7));
    rules.useDeferred(QualifiedAddressPayload(6, 7));
    rules.useDeferred(QualifiedAddressPayload(5, 9));
    rules.deviceTakenAway(5, 9);
    report(device(5, DeviceEvent::PRESENT));
    report(device(5, DeviceEvent::PRESENT));
    EXPECT_EQ(uses, std::vector<Use>{Use(5, 7, 0)});
    // In use meanwhile: nothing is left to ask for.
    report(device(6, DeviceEvent::PRESENT | DeviceEvent::IN_USE));
    report(device(6, DeviceEvent::PRESENT));
    EXPECT_EQ(uses.size(), 1u);
    // The other connection's entries go with it, and only they.
    rules.useDeferred(QualifiedAddressPayload(8, 7));
    rules.connectionEnded(9);
    EXPECT_EQ(rules.deferredUses().size(), 1u);
    EXPECT_EQ(rules.deferredUses()[0].connectionId, 7u);
    EXPECT_TRUE(rules.takenAwayDevices().empty());
}

TEST_F(AutoUseRulesTest, AFailedBindRetriesOrSwitchesOffTheRulesThatAskedForIt) {
    const wxString all = ConfigKey::autoShareAll();
    const wxString server = ConfigKey::autoShareServer("hub");
    const wxString devicePort = ConfigKey::autoShareDevicePort("hub", 0x2101, 0x0a5c, 5);
    const wxString deviceKey = ConfigKey::autoShareDevice("hub", 0x2101, 0x0a5c);
    const wxString port = ConfigKey::autoSharePort("hub", 5);
    struct Case {
        const char* name;
        int32_t result;
        bool savedPassword;
        const char* retryDelay; // null: not set
        bool retrying;
        long delay;
        bool allAndServerStay;
        bool deviceRulesStay;
    } cases[] = {
        {"error, default delay", BindAckEvent::FAILED, false, nullptr, true, 2, true, true},
        {"error, set delay", BindAckEvent::FAILED, false, "9", true, 9, true, true},
        {"error, zero delay", BindAckEvent::FAILED, false, "0", true, 2, true, true},
        {"not authorised", BindAckEvent::NOT_AUTHORISED, false, nullptr, false, 0, true, false},
        {"password, none saved", BindAckEvent::PASSWORD_NEEDED, false, nullptr, false, 0, false, false},
        {"password, one saved", BindAckEvent::USER_AND_PASSWORD_NEEDED, true, nullptr, false, 0, true, true},
        {"other refusal", 3, true, nullptr, false, 0, false, false},
    };
    const DeviceEvent d = device(5, DeviceEvent::PRESENT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.deleteGroup("/AutoShare");
        config.deleteEntry("/General/RetryAutoUseDelaySec");
        if (c.retryDelay)
            config.writeString("/General/RetryAutoUseDelaySec", c.retryDelay);
        for (const wxString& key : {all, server, devicePort, deviceKey, port})
            config.writeString(key, "1");
        uses.clear();
        const AutoUseRules::FailedBind outcome = rules.bindFailed(BindAckEvent(5, 7, c.result), d, connection,
                                                                  c.savedPassword);
        EXPECT_EQ(outcome.retrying, c.retrying);
        EXPECT_TRUE(outcome.serverOrAllRule);
        EXPECT_EQ(uses, c.retrying ? std::vector<Use>{Use(5, 7, c.delay)} : std::vector<Use>{});
        const wxString kept = "1";
        EXPECT_EQ(value(all) == kept, c.allAndServerStay);
        EXPECT_EQ(value(server) == kept, c.allAndServerStay);
        for (const wxString& key : {devicePort, deviceKey, port})
            EXPECT_EQ(value(key) == kept, c.deviceRulesStay) << key;
    }

    // Without any rule nothing changes and nothing is asked for.
    config.deleteGroup("/AutoShare");
    uses.clear();
    const AutoUseRules::FailedBind none = rules.bindFailed(BindAckEvent(5, 7, BindAckEvent::FAILED), d, connection,
                                                           false);
    EXPECT_FALSE(none.retrying);
    EXPECT_FALSE(none.serverOrAllRule);
    EXPECT_TRUE(uses.empty());
    EXPECT_EQ(value(all), "<absent>");
}

} // namespace

// The hub rule toggled for a hub with a name and for one without: a hub
// without a name goes by its serial in the key (the bare "/AutoShare/" is
// no key at all), the rule is stored, read back for its devices, and a
// second toggle switches it off instead of asking for everything again.
TEST_F(AutoUseRulesTest, TheHubRuleOfAHubWithoutANameIsKeptUnderItsSerial) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {{"hub", "/AutoShare/hub"}, {"", "/AutoShare/SN-1"}};
    wxEvtHandler source;
    rules.bind(&source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.deleteGroup("/AutoShare");
        ConnectionEvent named = connection;
        named.serverName = c.name;
        records.applyConnectionState(named);
        uses.clear();
        report(device(5, DeviceEvent::PRESENT | DeviceEvent::IN_USE));
        records.applyDeviceState(device(6, DeviceEvent::PRESENT));
        const auto toggle = [&] {
            wxThreadEvent event(wxEVT_THREAD, APP_EVENT_TOGGLE_AUTO_USE_HUB.id);
            event.SetPayload(ToggleAutoUsePayload("SN-1", c.name, wxString(), 0, 0, 0, 0, 0));
            source.ProcessEvent(event);
        };
        toggle();
        EXPECT_EQ(value(c.key), "1");
        EXPECT_TRUE(rules.isRuleOn(ConfigKey::autoShareServer(
            app.getQualifiedServerName(c.name, "SN-1", wxString()))));
        EXPECT_EQ(uses, std::vector<Use>{Use(6, 7, 0)});
        // The device freed later is asked for under the same rule.
        report(device(5, DeviceEvent::PRESENT));
        EXPECT_EQ(uses.size(), 2u);
        toggle();
        EXPECT_EQ(value(c.key), "0");
        EXPECT_EQ(uses.size(), 2u);
        EXPECT_EQ(value("/AutoShare/"), "<absent>");
    }
    rules.unbind();
}
