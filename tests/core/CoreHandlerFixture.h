#pragma once

// A client core on a temporary configuration file with its state and
// device handlers bound and one logged-in server "hub" (connection 7,
// serial SN-1): the fixture of the tests that drive the core's handlers
// through application events.

#include "core/LocalApplication.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/DelayedPosts.h"
#include "tests/harness/EventPump.h"
#include "tests/harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <cstdlib>
#include <string>

namespace testutil {

class CoreUnderTest : public LocalApplication {
public:
    CoreUnderTest() : LocalApplication(wxAppConsole::GetInstance()) {}
    wxString getConnectionIpAsString(uint16_t) override { return wxString(); }
    wxString getSslPeerInfoString(uint16_t) override { return wxString(); }
};

class CoreHandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DelayedPosts::reopen();
        dir = tree.root();
        path = dir + "/kdclient.ini";
        app.openConfigFile(wxString::FromUTF8(path.c_str()));
        app.qualifyByName = true;
        app.daemonMode = daemonMode;
        app.bindStateEvents();
        app.bindDeviceEvents();
        addServer(7, "hub", "SN-1");
    }
    void TearDown() override {
        app.unbindDeviceEvents();
        app.unbindStateEvents();
        testutil::pumpFor(20);
        app.setConfig(nullptr);
    }

    void addServer(uint16_t id, const wxString& name, const wxString& serial) {
        ConnectionEvent c;
        c.connectionId = id;
        c.state = 3;
        c.serverName = name;
        c.serverSerial = serial;
        c.host = "10.0.0.5";
        c.port = 7575;
        AppEventBus::post(APP_EVENT_CONNECTION_STATE, c);
        testutil::pumpFor(10);
    }
    void report(const DeviceEvent& d) {
        AppEventBus::post(APP_EVENT_DEVICE_STATE, d);
        testutil::pumpFor(10);
    }
    wxString config(const wxString& key) { return app.configGetString(key, "<absent>"); }

    // Set by a fixture's constructor before SetUp runs.
    bool daemonMode = false;
    testutil::TempTree tree;
    std::string dir;
    std::string path;
    CoreUnderTest app;
};

} // namespace testutil
