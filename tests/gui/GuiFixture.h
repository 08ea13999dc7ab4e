#pragma once

// A desktop controller over an in-memory configuration, and helpers that
// feed it snapshots and read the tree back as text.

#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/Translation.h"
#include "gui/GUIController.h"
#include "gui/GUIFrame.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/treectrl.h>

#include <memory>
#include <vector>

namespace testutil {

// An in-memory configuration that also remembers whether each integer
// write asked for a flush.
class RecordingApplication : public MemoryApplication {
public:
    bool configWriteInt(const wxString& key, long value, bool flush) override {
        flushed[key] = flush;
        return MemoryApplication::configWriteInt(key, value, flush);
    }
    std::map<wxString, bool> flushed;
};

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("EN-US"); }
    void TearDown() override {
        controller.reset();
        // Let the toolkit delete the destroyed windows.
        pumpFor(50);
    }

    GUIController* build(bool startMinimized = false) {
        app.startMinimized = startMinimized;
        controller = std::make_unique<GUIController>("test", &app, false);
        return controller.get();
    }

    GUIFrame* frame() { return controller->getFrame(); }
    wxTreeCtrl* tree() { return controller->getTreeCtrl(); }

    // Queues application events and lets them be delivered.
    template <typename Carrier, typename Record>
    void deliver(AppEvent<Carrier> event, const Record& record) {
        AppEventBus::post(event, record);
        wxTheApp->ProcessPendingEvents();
    }
    void connection(const ConnectionEvent& c) { deliver(APP_EVENT_CONNECTION_STATE, c); }
    void device(const DeviceEvent& d) { deliver(APP_EVENT_DEVICE_STATE, d); }

    // The tree as lines: indentation by depth, the label in brackets, the
    // image, and "bold" for bold rows. Collapsed rows are listed too.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        addRows(tree()->GetRootItem(), 0, out);
        return out;
    }
    std::string row(const wxTreeItemId& item, int depth) {
        std::string line(size_t(depth) * 2, ' ');
        line += "[" + std::string(tree()->GetItemText(item).utf8_str()) + "] " +
                std::to_string(tree()->GetItemImage(item));
        if (tree()->IsBold(item))
            line += " bold";
        return line;
    }

    RecordingApplication app;
    std::unique_ptr<GUIController> controller;

private:
    void addRows(const wxTreeItemId& item, int depth, std::vector<std::string>& out) {
        if (!item.IsOk())
            return;
        out.push_back(row(item, depth));
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree()->GetFirstChild(item, cookie); c.IsOk(); c = tree()->GetNextChild(item, cookie))
            addRows(c, depth + 1, out);
    }
};

inline std::array<uint8_t, 16> uuidOf(uint8_t b) {
    std::array<uint8_t, 16> u{};
    u.fill(b);
    return u;
}

// A snapshot of a server connection.
inline ConnectionEvent hub(uint16_t id, const wxString& name, int state = 3, bool secure = false) {
    ConnectionEvent c;
    c.connectionId = id;
    c.serverName = name;
    c.serverSerial = "SN-" + name;
    c.state = state;
    c.secure = secure;
    c.uuid = uuidOf(uint8_t(id));
    return c;
}

// A snapshot of a free device of a server connection (this client's
// connection uuid is the connection id in every byte).
inline DeviceEvent gadget(uint16_t connectionId, uint32_t address, const wxString& product) {
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.product = product;
    d.state = 1;
    d.numConfigurations = 1;
    d.firstInterfaceClass = 8;
    d.connectionUUID = uuidOf(uint8_t(connectionId));
    return d;
}

inline DeviceEvent usedHere(DeviceEvent d) {
    d.state = 3;
    d.boundConnectionUUID = d.connectionUUID;
    return d;
}

inline DeviceEvent usedBy(DeviceEvent d, const wxString& clientId, const wxString& host) {
    d.state = 3;
    d.boundConnectionUUID = uuidOf(0xEE);
    d.clientId = clientId;
    d.boundClientHostname = host;
    return d;
}

} // namespace testutil
