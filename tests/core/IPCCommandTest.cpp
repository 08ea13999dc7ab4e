// The local text API's command processor on the main thread: every
// command's reply and the application event it posts, the address forms,
// the configuration commands against the core's file, the LIST and HELP
// texts, "EVT", and the rendezvous that keeps "USE", "STOP USING" and
// "LIST REVERSE" waiting for their outcome.
#include "core/IPCClient.h"
#include "core/IPCServer.h"
#include "core/LocalApplication.h"
#include "core/PosixIPCServer.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ClearAutoUsePayload.h"
#include "foundation/DeviceEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "harness/EventPump.h"
#include "harness/TempTree.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <tinyxml2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Supplies fixed peer texts, so the two commands that ask the application for them have
// predictable replies without a real connection. The rest of the application is the ordinary
// LocalApplication.
class StateCore : public LocalApplication {
public:
    StateCore() : LocalApplication(wxAppConsole::GetInstance()) {}
    // The last octet is 9 plus the id, so id 2 gives 192.0.2.11. The unsigned 9u makes the whole
    // sum unsigned, which is what %u expects.
    wxString getConnectionIpAsString(uint16_t connectionId) override {
        return wxString::Format("192.0.2.%u", 9u + connectionId);
    }
    // The cast is needed because a uint16_t passed through a variable argument list is promoted to
    // int, while the format asks for unsigned.
    wxString getSslPeerInfoString(uint16_t connectionId) override {
        return wxString::Format("CN=hub%u", unsigned(connectionId));
    }
};

// The command processor without channels: requests go to runCommand on the
// main thread, or to processRequest from other threads.
class Processor : public IPCServer {
public:
    // One object fills both roles the server asks for, the core and the application, so peer texts
    // come from StateCore as well.
    Processor(LocalApplication* core, bool isService) : IPCServer(core, isService, core) {}
    // Nothing is opened and no thread is started; requests come in through direct calls from the
    // tests.
    bool start() override { return true; }
    void connectionThreadRoutine() override {}
};

// The quotes make empty strings and stray blanks visible in an expected line: "87 S ''" is an
// event with an empty string, which differs from "88 -", an event that carries nothing.
wxString quoted(const wxString& text) {
    return "'" + text + "'";
}

// One line per posted event: its id and what it carries.
wxString describe(const wxThreadEvent& event) {
    const int id = event.GetId();
    // The payload type is looked up from the event id, because GetPayload has to be told the exact
    // type that was stored. The branches below therefore test the registered class name, not the
    // event itself.
    const char* cls = appEventPayloadClass(id);
    wxString what;
    // An id without a payload class gives a null pointer, which must not reach the std::string
    // constructor; the empty name then selects the text branch further down.
    const std::string name = cls ? cls : "";
    if (name == "QualifiedAddressPayload") {
        // The short form is "QA address/connection", so device 5 on connection 1 reads "QA 5/1",
        // with the address before the connection id, the reverse of how the numeric address is
        // packed.
        const auto p = event.GetPayload<QualifiedAddressPayload>();
        what << "QA " << p.address << "/" << p.connectionId;
    } else if (name == "AddressConnIdStringPayload") {
        const auto p = event.GetPayload<AddressConnIdStringPayload>();
        what << "AS " << p.address << "/" << p.connectionId << " " << quoted(p.string);
    } else if (name == "StringPayload") {
        what << "S " << quoted(event.GetPayload<StringPayload>().string);
    } else if (name == "HostPortPayload") {
        const auto p = event.GetPayload<HostPortPayload>();
        what << "HP " << quoted(p.host) << ":" << p.port;
    } else if (name == "ReversePayload") {
        const auto p = event.GetPayload<ReversePayload>();
        what << "RV " << p.serverSerial << " " << quoted(p.clientHost) << ":" << p.clientPort;
    } else if (name == "RenameServerByHostnamePortEvent") {
        const auto p = event.GetPayload<RenameServerByHostnamePortEvent>();
        what << "RN " << quoted(p.hostname) << ":" << p.port << " " << quoted(p.newName);
    } else if (name == "ClearAutoUsePayload") {
        what << "CL " << quoted(event.GetPayload<ClearAutoUsePayload>().pattern);
    } else if (name == "AppExitRequestPayload") {
        // Written as 0 or 1, so "29 EX 0" is an exit request that does not ask for confirmation
        // when devices are in use.
        what << "EX " << int(event.GetPayload<AppExitRequestPayload>().confirmIfInUse);
    } else if (name == "ToggleAutoUsePayload") {
        // The payload's own XML is used as the line from here on for the types with no short form;
        // it takes the event id because the XML names it.
        what << event.GetPayload<ToggleAutoUsePayload>().toXml(id);
    } else if (name == "SetDeviceNicknamePayload") {
        what << event.GetPayload<SetDeviceNicknamePayload>().toXml(id);
    } else if (name == "IgnoreDevicePayload") {
        what << event.GetPayload<IgnoreDevicePayload>().toXml(id);
    } else if (name == "RenameServerPayload") {
        what << event.GetPayload<RenameServerPayload>().toXml(id);
    } else if (name.empty()) {
        // An event without a payload class may still carry plain text: "56 T 'Hub hub1'" has some,
        // "49 -" has none. An empty text cannot be told from no text here.
        what << (event.GetString().empty() ? wxString("-") : "T " + quoted(event.GetString()));
    } else {
        // A registered class that has no branch above shows up by its name, so an unexpected event
        // still makes a comparison fail with a readable line.
        what << name;
    }
    // The id leads the line, because many events share a payload class: 58 and 59 are both "QA"
    // and differ just in this number.
    return wxString::Format("%d ", id) + what;
}

// Records every application event except the requests themselves and the
// device states that the tests post.
class AllEvents {
public:
    // The wx application object must exist before this is constructed. The handler covers the id
    // range 1 to 112, so an event with a higher id would go unrecorded until the range is raised
    // here and in the destructor.
    AllEvents() { wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &AllEvents::onEvent, this, 1, 112); }
    // Unbind finds the handler by the same type, method, object and id range as Bind. If they
    // differed, the application would keep a pointer to a destroyed recorder.
    ~AllEvents() { wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &AllEvents::onEvent, this, 1, 112); }
    // Runs the main loop for 30 ms so that posted events are delivered, then hands over the lines
    // and leaves the recorder empty. Two calls in a row thus never return the same event, and an
    // empty result means nothing arrived in that time.
    std::vector<wxString> take() {
        testutil::pumpFor(30);
        std::vector<wxString> out;
        out.swap(lines);
        return out;
    }

private:
    void onEvent(wxThreadEvent& event) {
        // Without Skip the event would stop here, and handlers bound earlier, such as those of the
        // code under test, would not see it.
        event.Skip();
        // The request event appears when a request comes from another thread, and the other two
        // are posted by the tests to play the server's part. Leaving them out keeps the record to
        // what a command itself caused.
        if (event.GetId() != APP_EVENT_IPC_REQUEST && event.GetId() != APP_EVENT_DEVICE_STATE &&
            event.GetId() != APP_EVENT_LIST_REVERSE_CLIENTS_ACK)
            lines.push_back(describe(event));
    }
    std::vector<wxString> lines;
};

// Names and serial derive from the host name: "hub1" gives server "Hub hub1" with serial
// "SERhub1". Address and port are the same for each hub, so the tests tell servers apart by
// connection id and name. An empty host name gives "Hub " with a trailing blank.
ConnectionEvent hub(uint16_t id, const wxString& hostname) {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = 3;
    c.serverName = "Hub " + hostname;
    c.hostname = hostname;
    c.host = "192.0.2.10";
    c.port = 17602;
    c.serverSerial = "SER" + hostname;
    c.connectedTime = -1;
    return c;
}

// Bit 2 of the state marks a device in use. Binding is expressed by comparing two ids: the
// connection's own begins with 7, and the bound one begins with 7 when the device is ours and 8
// when it is someone else's.
DeviceEvent device(uint32_t address, uint16_t connectionId, uint8_t state, bool boundToUs) {
    DeviceEvent d;
    d.address = address;
    d.connectionId = connectionId;
    d.state = state;
    d.product = "Dev";
    d.connectionUUID[0] = 7;
    // With the in-use bit clear, boundToUs has no effect and the bound id keeps its default. Thus
    // state 3 with true is "ours", state 3 with false is "in use by another", and state 1 is free.
    if (state & 2) {
        d.clientId = "someone";
        d.boundConnectionUUID[0] = boundToUs ? 7 : 8;
    }
    return d;
}

// Each test starts with two connected servers, "hub1" as connection 1 and "my.host.name" as
// connection 2, one free device 5 on the first, and a configuration file in a fresh directory.
class IPCCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tree.root();
        configFile = dir + "/kdclient.ini";
        // The file is opened before any state is applied, so settings and writes in a test go to
        // the temporary directory.
        core.openConfigFile(wxString::FromUTF8(configFile.c_str()));
        // Makes the texts show name addresses such as "hub1.5"; without it the expected replies
        // below would not match.
        core.qualifyByName = true;
        core.applyConnectionState(hub(1, "hub1"));
        core.applyConnectionState(hub(2, "my.host.name"));
        // This is the one device with a record. Commands that post an event accept addresses
        // without a record, such as hub1.114, while "DEVICE INFO,hub1.6" is refused because it
        // needs one.
        core.applyDeviceState(device(5, 1, 1, false));
        processor = std::make_unique<Processor>(&core, false);
    }
    void TearDown() override {
        // The processor holds a pointer to the core, so it goes first.
        processor.reset();
        // Members are destroyed in reverse order, which means the tree goes before the core.
        // Detaching the configuration here keeps the core from holding a file in a directory that
        // no longer exists.
        core.setConfig(nullptr);
    }

    // Calls the command directly on the main thread, so there is no wait for an outcome: "USE" and
    // "LIST REVERSE" answer "OK" as soon as their event is posted. Tests of the waiting replies
    // use request() instead.
    wxString run(const wxString& request) { return processor->runCommand(request, nullptr); }

    // A request as a channel thread makes it, with the main loop running.
    std::future<wxString> request(const wxString& text) {
        // The thread gets a plain pointer and its own copy of the text, so the processor must
        // outlive the request. Await the future before it goes out of scope: the destructor of a
        // future from std::async blocks until its thread ends, and the main loop would stand still
        // meanwhile.
        Processor* p = processor.get();
        return std::async(std::launch::async, [p, text] { return p->processRequest(text); });
    }
    // A zero wait turns the check into a poll, which the main thread can repeat without blocking
    // the loop.
    static bool ready(std::future<wxString>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The default of 20 s must stay longer than the processor's own wait, because some tests
    // expect the "FAILED" that comes when that wait runs out.
    wxString await(std::future<wxString>& f, int boundMs = 20000) {
        // The loop has to run while waiting, since the main thread does part of the request's
        // work. EXPECT is used because ASSERT cannot appear in a function that returns a value;
        // after a timeout the test is marked failed and get() blocks until the reply comes.
        EXPECT_TRUE(testutil::pumpUntil([&] { return ready(f); }, boundMs));
        // get() empties the future, so a variable must be assigned a new request before it is
        // awaited again.
        return f.get();
    }

    // Reads the file from disk, not through the core, so it shows what was really written and not
    // what the core holds in memory.
    std::string fileText() const {
        std::ifstream in(configFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared before the processor so that it is constructed earlier and destroyed later than the
    // object pointing to it.
    StateCore core;
    std::unique_ptr<Processor> processor;
    testutil::TempTree tree;
    std::string dir, configFile;
};

// Runs each row through the command processor and compares both the reply and the events. In the
// numeric form 4294967410 is 1 * 2^32 + 114, hence device 114 on connection 1, the same as
// "HUB1.114".
TEST_F(IPCCommands, CommandsAnswerAndPostTheirEvents) {
    // A row with an empty event list states that nothing may be posted, which matters for
    // refusals: an error reply together with an event would still act on the bad request.
    const struct {
        // The command word is trimmed and its case ignored. Addresses must fit exactly, while
        // server names and manual hub entries lose surrounding blanks. A nickname ends at the next
        // comma, so "My, dev" becomes "My", and a "USE" with an empty password counts as one
        // without.
        const char* request;
        // The spelling is part of the text API: "DEVICE INFO" and "STOP USING" answer "invalid
        // address" in lower case, the other commands "Invalid address". Scripts may compare these
        // texts, so the difference is pinned.
        const char* reply;
        // Defaults show up in the events: a manual hub without a port gets 17602, a reverse client
        // 17600. A server given as a bare number is read as a port with an empty host, so "17603"
        // becomes '':17603. An entry shaped like "abcdefghij-klmnopqrstu" goes out as a string
        // event, 23 or 24, not as host and port.
        std::vector<const char*> events;
    } cases[] = {
        {"USE,hub1.5", "OK", {"58 QA 5/1"}},
        {"  use , hub1.5", "ERROR: Invalid address", {}}, // arguments are not trimmed
        {"use,HUB1.114", "OK", {"58 QA 114/1"}},
        {"USE,my.host.name.7", "OK", {"58 QA 7/2"}},
        {"USE,4294967410", "OK", {"58 QA 114/1"}},
        {"USE,4294967410,", "OK", {"58 QA 114/1"}},
        {"USE,4294967410,secret,extra", "OK", {"81 AS 114/1 'secret'"}},
        {"STOP USING,hub1.5", "OK", {"59 QA 5/1"}},
        {"STOP USING ALL", "OK", {"87 S ''"}},
        {"STOP USING ALL,hub:1234", "OK", {"87 S 'hub:1234'"}},
        {"STOP USING ALL LOCAL", "OK", {"88 -"}},
        {"DEVICE RENAME,hub1.5,My, dev", "OK", {"26 AS 5/1 'My'"}},
        {"SERVER RENAME,10.0.0.1:17602,New name", "OK", {"85 RN '10.0.0.1':17602 'New name'"}},
        {"SERVER RENAME,17603,Other", "OK", {"85 RN '':17603 'Other'"}},
        {"AUTO USE ALL", "OK", {"49 -"}},
        {"AUTO USE HUB, Hub hub1 ", "OK", {"56 T 'Hub hub1'"}},
        {"AUTO USE PORT,hub1.5", "OK", {"57 QA 5/1"}},
        {"AUTO USE DEVICE,hub1.5", "OK", {"55 QA 5/1"}},
        {"AUTO USE DEVICE PORT,hub1.5", "OK", {"54 QA 5/1"}},
        {"AUTO USE CLEAR ALL", "OK", {"86 CL '*'"}},
        {"MANUAL HUB ADD, 10.1.1.1 ", "OK", {"21 HP '10.1.1.1':17602"}},
        {"MANUAL HUB ADD,hubhost:1234", "OK", {"21 HP 'hubhost':1234"}},
        {"MANUAL HUB ADD,abcdefghij-klmnopqrstu", "OK", {"23 S 'abcdefghij-klmnopqrstu'"}},
        {"MANUAL HUB REMOVE,hubhost:99", "OK", {"22 HP 'hubhost':99"}},
        {"MANUAL HUB REMOVE,abcdefghij-klmnopqrstu", "OK", {"24 S 'abcdefghij-klmnopqrstu'"}},
        {"ADD REVERSE,SER1,client", "OK", {"75 RV SER1 'client':17600"}},
        {"REMOVE REVERSE,SER1,client:5000", "OK", {"76 RV SER1 'client':5000"}},
        {"ADD REVERSE,SER1", "ERROR: Specify <server serial>,<client[:port]>", {}},
        {"REMOVE REVERSE,,client", "ERROR: Specify <server serial>,<client[:port]>", {}},
        {"LIST REVERSE,SER1", "OK", {"77 S 'SER1'"}},
        {"CLEAR LOG", "OK", {"43 -"}},
        {"CUSTOM EVENT,hub1.5,power_cycle_port,more", "OK", {"84 AS 5/1 'power_cycle_port'"}},
        {"AUTOFIND", "OK", {"48 -"}},
        {"REVERSE", "OK", {"60 -"}},
        {"SSLREVERSE", "OK", {"61 -"}},
        {"EXIT", "OK", {"29 EX 0"}},
        {"SHOW", "OK", {"37 -"}},
        {"VERSION", "5.4.9", {}},
        {"IS SERVICE", "FALSE", {}},
        {"DEVICE INFO,hub1.6", "ERROR: invalid address", {}},
        {"DEVICE INFO,nohub.5", "ERROR: invalid address", {}},
        {"STOP USING,hub1.x", "ERROR: invalid address", {}},
        {"USE,nohub.5", "ERROR: Invalid address", {}},
        {"USE,hub1.", "ERROR: Invalid address", {}},
        {"USE,", "ERROR: Invalid address", {}},
        {"AUTO USE PORT,5x", "ERROR: Invalid address", {}},
        {"AUTO USE DEVICE,18446744073709551616", "ERROR: Invalid address", {}},
        {"DEVICE RENAME,hub1.4294967296,x", "ERROR: Invalid address", {}},
        {"CUSTOM EVENT,,x", "ERROR: Invalid address", {}},
        {"SERVER INFO,nobody", "ERROR: No server named \"nobody\"", {}},
        // Entries that could never connect are refused and nothing is posted.
        {"MANUAL HUB ADD,", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,  ", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,:17602", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,[]:17602", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,bad host!", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,[hub.lan]:7575", "ERROR: Specify <address>[:port] | <Ondrel address>", {}},
        {"MANUAL HUB ADD,hubhost:0", "ERROR: Invalid port \"0\", a port is a number from 1 to 65535", {}},
        {"MANUAL HUB ADD,hubhost:65536", "ERROR: Invalid port \"65536\", a port is a number from 1 to 65535", {}},
        {"MANUAL HUB ADD,hubhost:12ab", "ERROR: Invalid port \"12ab\", a port is a number from 1 to 65535", {}},
        {"MANUAL HUB ADD,hubhost:", "ERROR: Invalid port \"\", a port is a number from 1 to 65535", {}},
        {"MANUAL HUB ADD,[::1]", "OK", {"21 HP '[::1]':17602"}},
        {"MANUAL HUB ADD,[::1]:65535", "OK", {"21 HP '[::1]':65535"}},
        {"MANUAL HUB ADD,::1", "OK", {"21 HP '::1':17602"}},
        {"US E", "ERROR: Unknown IPC request \"US E\"", {}},
        {"USE ALL,hub1.5", "ERROR: Unknown IPC request \"USE ALL,hub1.5\"", {}},
        {",USE", "ERROR: Unknown IPC request \",USE\"", {}},
    };
    // One recorder serves the whole table, so each row has to take its events; one left behind
    // would be counted against the next row.
    AllEvents events;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(run(c.request).utf8_string(), c.reply);
        // The literals are converted to wxString here, because the recorded lines are wxString and
        // the vectors are compared as a whole, including the order of events.
        std::vector<wxString> expected(c.events.begin(), c.events.end());
        EXPECT_EQ(events.take(), expected);
    }
}

// Two servers with one host name: a name address could mean either, so it
// is refused before anything is posted; the numeric form still names one.
TEST_F(IPCCommands, AHostNameOfTwoServersIsAnAmbiguousAddress) {
    // Connection 3 repeats the host name of connection 1 and gets a device 5 too, so "hub1.5" fits
    // two devices exactly.
    core.applyConnectionState(hub(3, "hub1"));
    core.applyDeviceState(device(5, 3, 1, false));
    // The message repeats the name as the caller typed it, "HUB1", although the servers are stored
    // as "hub1"; the match itself ignores case.
    const char* const ambiguous = "ERROR: Ambiguous address \"HUB1.5\": more than one server has the host name "
                                  "\"HUB1\", use the numeric address";
    AllEvents events;
    for (const char* request : {"USE,HUB1.5", "STOP USING,HUB1.5", "DEVICE INFO,HUB1.5", "AUTO USE PORT,HUB1.5",
                                "DEVICE RENAME,HUB1.5,x", "CUSTOM EVENT,HUB1.5,x"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(run(request).utf8_string(), ambiguous);
        // Refusing before posting is the point: an event sent for one of the two devices could act
        // on the wrong one.
        EXPECT_TRUE(events.take().empty());
    }
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool isAmbiguous = false;
    // The optional flag lets a caller tell "fits several servers" from "fits none"; the return
    // value is false in both cases.
    EXPECT_FALSE(processor->parseAddress("hub1.5", address, connectionId, &isAmbiguous));
    EXPECT_TRUE(isAmbiguous);
    EXPECT_EQ(run("USE,12884901893").utf8_string(), "OK"); // 3 * 2^32 + 5
    EXPECT_EQ(events.take(), std::vector<wxString>{"58 QA 5/3"});
    // The texts show both servers' devices in the numeric form meanwhile.
    EXPECT_TRUE(run("DEVICE INFO,12884901893").StartsWith("ADDRESS: 12884901893\n"));
    EXPECT_TRUE(run("DEVICE INFO,4294967301").StartsWith("ADDRESS: 4294967301\n"));
    // Printing "hub1.5" in the list would hand the user an address that the commands then refuse,
    // so the name form must disappear for both servers.
    EXPECT_EQ(core.getDeviceListText().Find("(hub1."), wxNOT_FOUND) << core.getDeviceListText();
    // With the second server gone the name names one server again.
    ConnectionEvent closed = hub(3, "hub1");
    closed.state = 8;
    // Carries the same connection id 3 as before with another state, after which the name form is
    // accepted and printed again for connection 1.
    core.applyConnectionState(closed);
    EXPECT_TRUE(run("DEVICE INFO,hub1.5").StartsWith("ADDRESS: hub1.5\n"));
}

// A numeric address packs the connection id above 32 bits of device address. For
// 18446744073709551615, which is 2^64 - 1, both parts are all ones; one more no longer fits 64
// bits and is refused instead of wrapping to 0. The name form is split at the last dot, so
// "my.host.name.7" is device 7 on "my.host.name", and "my.host.7" fails because no server is
// called "my.host".
TEST_F(IPCCommands, AddressForms) {
    const struct {
        const char* text;
        bool valid;
        uint32_t address;
        uint16_t connectionId;
    } cases[] = {
        {"hub1.5", true, 5, 1},
        {"HuB1.4294967295", true, 4294967295u, 1},
        {"my.host.name.7", true, 7, 2},
        {"4294967410", true, 114, 1},
        {"0", true, 0, 0},
        {"18446744073709551615", true, 0xFFFFFFFFu, 0xFFFF},
        {"281479271677954", true, 2, 1}, // 2^48 + 2^32 + 2: bits 48 to 63 are ignored
        {"18446744073709551616", false, 0, 0},
        {"hub1.4294967296", false, 0, 0},
        {"hub1.+5", false, 0, 0},
        {"hub1.5 ", false, 0, 0},
        {" hub1.5", false, 0, 0},
        {"my.host.7", false, 0, 0},
        {"", false, 0, 0},
        {".5", false, 0, 0},
        {"-1", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 99 proves that a valid form writes both outputs, even for "0", where the
        // expected values are zero.
        uint32_t address = 99;
        uint16_t connectionId = 99;
        ASSERT_EQ(processor->parseAddress(c.text, address, connectionId), c.valid);
        // After a refusal the outputs are not checked, so callers should not rely on what they
        // hold then.
        if (c.valid) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(connectionId, c.connectionId);
        }
    }
}

TEST_F(IPCCommands, ConfigurationCommandsUseTheCoresStore) {
    // Only the comma after the key separates; the rest, with its commas and inner blanks, is the
    // value. Defaults in the read commands follow the same rule.
    EXPECT_EQ(run("CONFIG_WRITE_STRING,/General/Note,a, b,,c"), "OK");
    EXPECT_EQ(run("CONFIG_READ_STRING,/General/Note"), "a, b,,c");
    EXPECT_EQ(run("CONFIG_READ_STRING,/General/Missing,def,with,commas"), "def,with,commas");
    EXPECT_EQ(run("CONFIG_READ_STRING,/General/Missing"), "");
    EXPECT_EQ(run("CONFIG_WRITE_BOOL,/General/Flag,true"), "OK");
    EXPECT_EQ(run("CONFIG_READ_BOOL,/General/Flag,0"), "TRUE");
    // Any text other than "true" counts as false when written. The read that follows passes the
    // default 1 and still gets FALSE, which shows that a value was stored and the default not
    // used.
    EXPECT_EQ(run("CONFIG_WRITE_BOOL,/General/Flag,yes"), "OK");
    EXPECT_EQ(run("CONFIG_READ_BOOL,/General/Flag,1"), "FALSE");
    // The default is compared without regard to case, and a missing default reads as FALSE.
    EXPECT_EQ(run("CONFIG_READ_BOOL,/General/Unset,TrUe"), "TRUE");
    EXPECT_EQ(run("CONFIG_READ_BOOL,/General/Unset"), "FALSE");
    // The number is taken from the start of the text: the blank is skipped and reading stops at
    // the first other character, so " 42abc,1" stores 42. A default of "x" has no digits and gives
    // 0.
    EXPECT_EQ(run("CONFIG_WRITE_INT,/Transport/PingInterval, 42abc,1"), "OK");
    EXPECT_EQ(run("CONFIG_READ_LONG,/Transport/PingInterval,0"), "42");
    EXPECT_EQ(run("CONFIG_READ_INT,/Transport/Unset,-7"), "-7");
    EXPECT_EQ(run("CONFIG_READ_LONG,/Transport/Unset,x"), "0");
    // Written through to the file.
    const std::string text = fileText();
    EXPECT_NE(text.find("Note=a, b,,c"), std::string::npos) << text;
    EXPECT_NE(text.find("PingInterval=42"), std::string::npos) << text;
    // Saved device passwords never leave through the API, whatever the
    // spelling of their key.
    core.configWriteString("/General/PresavedPasswords", "Hub.5,secret");
    EXPECT_EQ(run("CONFIG_READ_STRING,/General/PresavedPasswords"), "");
    // A refused key behaves like a missing one and returns the caller's default, so the reply does
    // not reveal that something is stored. The variants with other case, "." and ".." name the
    // same entry, which a plain text comparison of the key would let through.
    EXPECT_EQ(run("CONFIG_READ_STRING,/general/PRESAVEDPASSWORDS,none"), "none");
    EXPECT_EQ(run("CONFIG_READ_STRING,General/./PresavedPasswords"), "");
    EXPECT_EQ(run("CONFIG_READ_STRING,/Other/../General/PresavedPasswords"), "");
    // Peer texts come from the application.
    EXPECT_EQ(run("GET_CONNECTION_IP_AS_STRING,65538"), "192.0.2.11");
    // The 65538 above is 65536 + 2 and is cut to the 16-bit id 2, giving 9 + 2 = 11 as the last
    // octet; 3 fits and is used as it is.
    EXPECT_EQ(run("GET_SSL_PEER_INFO_STRING,3"), "CN=hub3");
    // Checked before the command as well, so that the later check proves the command set the flag.
    EXPECT_FALSE(core.deleteConfigOnExit);
    EXPECT_EQ(run("DELETE_CONFIG_ON_EXIT"), "OK");
    EXPECT_TRUE(core.deleteConfigOnExit);
}

// Events 60 and 61 are toggles and do not say which way to switch. "ON" and "OFF" therefore
// compare with the stored setting and post just when it differs; posting regardless would switch
// lookup off for a user who asked for on. The bare command toggles whatever the setting is.
TEST_F(IPCCommands, LookupWishesPostOnlyAChange) {
    AllEvents events;
    const struct {
        bool reverse, sslReverse;
        const char* request;
        std::vector<const char*> events;
    } cases[] = {
        {false, false, "REVERSE ON", {"60 -"}},     {true, false, "reverse on", {}},
        {true, false, "REVERSE OFF", {"60 -"}},     {false, false, "REVERSE OFF", {}},
        {false, false, "SSLREVERSE ON", {"61 -"}},  {false, true, "SSLREVERSE ON", {}},
        {false, true, "SSLREVERSE OFF", {"61 -"}},  {true, true, "REVERSE", {"60 -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Both settings are written for each row, so a row does not depend on what an earlier one
        // left behind.
        core.configWriteBool("/General/ReverseLookup", c.reverse);
        core.configWriteBool("/General/SSLReverseLookup", c.sslReverse);
        EXPECT_EQ(run(c.request), "OK");
        std::vector<wxString> expected(c.events.begin(), c.events.end());
        EXPECT_EQ(events.take(), expected);
    }
}

TEST_F(IPCCommands, ManualHubListAndRemoveAll) {
    EXPECT_EQ(run("MANUAL HUB LIST"), "");
    AllEvents events;
    EXPECT_EQ(run("MANUAL HUB REMOVE ALL"), "OK");
    EXPECT_TRUE(events.take().empty());
    // The stored list is separated by commas, and the empty entry is deliberate: it prints as a
    // blank line and is removed as '':0. The brackets of the IPv6 entry keep its colons apart from
    // the one before the port.
    core.configWriteString("/Settings/ManualHubs", "a.example:1,,[fe80::1]:2,abcdefghij-klmnopqrstu");
    EXPECT_EQ(run("MANUAL HUB LIST"), "a.example:1\n\n[fe80::1]:2\nabcdefghij-klmnopqrstu\n");
    EXPECT_EQ(run("MANUAL HUB REMOVE ALL"), "OK");
    // One removal event per entry, in list order, with the last entry going out as a string event
    // because of its form.
    const std::vector<wxString> expected = {"22 HP 'a.example':1", "22 HP '':0", "22 HP '[fe80::1]':2",
                                            "24 S 'abcdefghij-klmnopqrstu'"};
    EXPECT_EQ(events.take(), expected);
}

TEST_F(IPCCommands, ListAndHelpTexts) {
    // Applied again with id 2, this replaces the earlier record. The header line then falls back
    // to the peer address, and the device gets the numeric form 2 * 2^32 + 9 = 8589934601.
    core.applyConnectionState(hub(2, "")); // no host name: the numeric form
    core.applyDeviceState(device(9, 2, 1, false));
    core.configWriteBool("/General/ReverseLookup", true);
    EXPECT_EQ(run("LIST").utf8_string(), "Harlune IPC, below are the available devices:\n"
                                         "(Value in brackets = address, * = Auto-Use)\n\n"
                                         "Hub hub1 (hub1:17602) \n"
                                         "   --> Dev (hub1.5) \n"
                                         "Hub  (192.0.2.10:17602) \n"
                                         "   --> Dev (8589934601) \n"
                                         "\nAuto-Find currently on\n"
                                         "Auto-Use All currently off\n"
                                         "Reverse Lookup currently on\n"
                                         "Reverse SSL Lookup currently off\n"
                                         "Harlune not running as a service");
    // A second processor on the same core differs only in the service flag, so a changed reply can
    // only come from that flag.
    Processor service(&core, true);
    EXPECT_TRUE(service.runCommand("LIST", nullptr).EndsWith("Harlune is running as a service"));
    EXPECT_EQ(service.runCommand("IS SERVICE", nullptr), "TRUE");

    const wxString help = run("HELP");
    EXPECT_TRUE(help.StartsWith("\nHarlune (v5.4.9) API commands (<> = required, [] = optional, | = OR):\n\n"
                                "List devices:\n    \"LIST\"\n"
                                "Get the detailed full client state as an XML Document:\n    GET CLIENT STATE\n"
                                "Use a device:\n    \"USE,<address>[,password]\"\n"))
        << help;
    // Toggle descriptions depend on the current settings. Here auto-find and reverse lookup are on
    // and offer "off", while the other two are off and offer "on".
    EXPECT_NE(help.find("Turn auto-use all devices on:\n    \"AUTO USE ALL\"\n"), wxString::npos);
    EXPECT_NE(help.find("Turn auto-find off:\n    \"AUTOFIND\"\n"), wxString::npos);
    EXPECT_NE(help.find("Turn reverse lookup off:\n    \"REVERSE\"\n"), wxString::npos);
    EXPECT_NE(help.find("Turn reverse SSL lookup on:\n    \"SSLREVERSE\"\n"), wxString::npos);
    EXPECT_NE(help.find("Shutdown the client:\n    \"EXIT\"\nHelp:\n    \"HELP\"\n\nE.g: To get a list of devices, "),
              wxString::npos);
    EXPECT_TRUE(help.EndsWith(" -t \"USE,QNAP.114\"")) << help;
    // 30 commands, each with its description line and usage line.
    size_t usages = 0;
    // A usage line is recognised by its line break and four blanks, which the title and the
    // closing examples lack. Searching on from at + 1 steps past the last hit; from at itself the
    // loop would find the same one without end.
    for (size_t at = help.find("\n    "); at != wxString::npos; at = help.find("\n    ", at + 1))
        ++usages;
    EXPECT_EQ(usages, 30u);
}

// HELP in full, as the text API has always printed it: every line, in this
// order; the toggles name the action they would take now.
TEST_F(IPCCommands, HelpIsTheWholeKnownText) {
    core.configWriteBool("/General/ReverseLookup", true);
    // Auto-find is off here, so its line reads "Turn auto-find on", the opposite wording to the
    // previous test.
    core.configWriteBool("/General/AutoFind", false);
    // The examples contain the program's own path, which depends on how the test was started and
    // so cannot be written into the expected text.
    const wxString program = wxAppConsole::GetInstance()->argv[0];
    const wxString expected =
        "\nHarlune (v5.4.9) API commands (<> = required, [] = optional, | = OR):\n\n"
        "List devices:\n    \"LIST\"\n"
        "Get the detailed full client state as an XML Document:\n    GET CLIENT STATE\n"
        "Use a device:\n    \"USE,<address>[,password]\"\n"
        "Stop using a device:\n    \"STOP USING,<address>\"\n"
        "Stop using all devices on all clients:\n    \"STOP USING ALL[,<address>[:port] | <Ondrel address>]\"\n"
        "Stop using all devices just for this client:\n    \"STOP USING ALL LOCAL\"\n"
        "Device Information:\n    \"DEVICE INFO,<address>\"\n"
        "Server Information:\n    \"SERVER INFO,<server name>\"\n"
        "Set device nickname:\n    \"DEVICE RENAME,<address>,<nickname>\"\n"
        "Rename server:\n    \"SERVER RENAME,<hubaddress:port>,<new name>\"\n"
        "Turn auto-use all devices on:\n    \"AUTO USE ALL\"\n"
        "Turn Auto-use all devices on this hub on/off:\n    \"AUTO USE HUB,<server name>\"\n"
        "Turn Auto-use any device on this port on/off:\n    \"AUTO USE PORT,<address>\"\n"
        "Turn Auto-use this device on any port on/off:\n    \"AUTO USE DEVICE,<address>\"\n"
        "Turn Auto-use this device on this port on/off:\n    \"AUTO USE DEVICE PORT,<address>\"\n"
        "Clear all auto-use settings:\n    \"AUTO USE CLEAR ALL\"\n"
        "Specify server to connect to:\n    \"MANUAL HUB ADD,<address>[:port] | <Ondrel address>\"\n"
        "Remove a manually specified hub:\n    \"MANUAL HUB REMOVE,<address>[:port] | <Ondrel address>\"\n"
        "Remove all manually specified hubs:\n    \"MANUAL HUB REMOVE ALL\"\n"
        "Add a reverse client to the server:\n    \"ADD REVERSE,<server serial>,<client address[:port]>\"\n"
        "Remove a reverse client from the server:\n    \"REMOVE REVERSE,<server serial>,<client address[:port]>\"\n"
        "List all reverse clients:\n    \"LIST REVERSE,<server serial>\"\n"
        "List manually specified hubs:\n    \"MANUAL HUB LIST\"\n"
        "Clear client log:\n    \"CLEAR LOG\"\n"
        "Set a custom device event:\n    \"CUSTOM EVENT,<address>,<event>\"\n"
        "Turn auto-find on:\n    \"AUTOFIND\"\n"
        "Turn reverse lookup off:\n    \"REVERSE\"\n"
        "Turn reverse SSL lookup on:\n    \"SSLREVERSE\"\n"
        "Shutdown the client:\n    \"EXIT\"\n"
        "Help:\n    \"HELP\"\n"
        "\nE.g: To get a list of devices, " +
        program + " -t \"LIST\"" + "\nE.g: Use a device, " + program + " -t \"USE,QNAP.114\"";
    EXPECT_EQ(run("HELP"), expected);
    EXPECT_EQ(run(" help "), expected);
}

TEST_F(IPCCommands, StateQueriesAnswerFromTheRecords) {
    // Fields the device event left at their defaults still get their line: an empty vendor name
    // and ids of 0x0000.
    EXPECT_EQ(run("DEVICE INFO,hub1.5"), "ADDRESS: hub1.5\nVENDOR: \nVENDOR ID: 0x0000\nPRODUCT: Dev\n"
                                         "PRODUCT ID: 0x0000\nIN USE BY: NO ONE\n");
    EXPECT_TRUE(run("SERVER INFO, Hub hub1 ").StartsWith("NAME: Hub hub1\n"));
    tinyxml2::XMLDocument doc;
    const std::string xml = run("GET CLIENT STATE").utf8_string();
    // The walk below needs a parsed document, so a failure here ends the test at once.
    ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(doc.FirstChildElement("state")->FirstChildElement("server")->FirstChildElement("connection")->Attribute("ip"),
                 "192.0.2.10");
}

// The element names the payload class and eventId the event, and the two must agree with the event
// table that describe() also consults. A payload of the wrong type would otherwise reach a handler
// that reads it as another one.
TEST_F(IPCCommands, EvtPostsOnlyMatchingPairs) {
    AllEvents events;
    const struct {
        // Everything after the first comma is XML, so the commas in "a,b,c" survive. The command
        // word ignores case but the element name does not, and a missing eventId reads as 0, which
        // is refused like an unknown id.
        const char* request;
        const char* reply;
        std::vector<const char*> events;
    } cases[] = {
        {"EVT,<QualifiedAddressPayload eventId=\"58\" address=\"114\" connectionId=\"1\"/>", "OK", {"58 QA 114/1"}},
        {"EVT,<StringPayload eventId=\"87\" string=\"a,b,c\"/>", "OK", {"87 S 'a,b,c'"}},
        {"evt,<HostPortPayload eventId=\"21\" host=\"h\" port=\"9\"/>", "OK", {"21 HP 'h':9"}},
        {"EVT,<ReversePayload eventId=\"75\" serverSerial=\"S\" clientHost=\"c\" clientPort=\"1\"/>", "OK",
         {"75 RV S 'c':1"}},
        {"EVT,<AddressConnIdStringPayload eventId=\"26\" address=\"5\" connectionId=\"1\" string=\"n\"/>", "OK",
         {"26 AS 5/1 'n'"}},
        // Missing fields keep their defaults.
        {"EVT,<QualifiedAddressPayload eventId=\"59\"/>", "OK", {"59 QA 0/0"}},
        // An id that carries nothing, named by any element.
        {"EVT,<Anything eventId=\"49\"/>", "OK", {"49 -"}},
        // Not XML, or XML without an element.
        {"EVT,not xml", "ERROR:XML load failed", {}},
        {"EVT,<!-- only a comment -->", "ERROR:XML load failed", {}},
        {"EVT", "ERROR:XML load failed", {}},
        // Pairs that the event table does not allow are refused.
        {"EVT,<StringPayload eventId=\"58\" string=\"x\"/>", "ERROR: Event 58 does not take a StringPayload", {}},
        {"EVT,<qualifiedAddressPayload eventId=\"58\" address=\"1\" connectionId=\"1\"/>",
         "ERROR: Event 58 does not take a qualifiedAddressPayload", {}},
        {"EVT,<Nothing eventId=\"58\"/>", "ERROR: Event 58 does not take a Nothing", {}},
        {"EVT,<QualifiedAddressPayload eventId=\"49\"/>", "ERROR: Event 49 does not take a QualifiedAddressPayload",
         {}},
        {"EVT,<Nothing eventId=\"9999\"/>", "ERROR: Event 9999 does not take a Nothing", {}},
        {"EVT,<Nothing/>", "ERROR: Event 0 does not take a Nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(run(c.request).utf8_string(), c.reply);
        std::vector<wxString> expected(c.events.begin(), c.events.end());
        // Refused rows must leave this empty: an error reply does not excuse a posted event.
        EXPECT_EQ(events.take(), expected);
    }
}

TEST_F(IPCCommands, UseAnswersOnceTheDeviceIsOursOrFailsAfterTheWait) {
    AllEvents events;
    // Bound to this client: OK.
    auto use = request("USE,hub1.5");
    // The device states are posted after the request's own event has been seen, because a state
    // that comes before the request is waiting could not answer it.
    ASSERT_TRUE(testutil::pumpUntil([&] { return !events.take().empty(); }));
    EXPECT_FALSE(ready(use)); // still waiting for the device
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device(5, 2, 3, true));  // other connection
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device(6, 1, 3, true));  // other device
    // Gives the two foreign states time to be delivered; without it the check below would pass
    // simply because nothing had arrived yet.
    testutil::pumpFor(100);
    EXPECT_FALSE(ready(use));
    // Address and connection both match, the in-use bit is set and the bound id equals the
    // connection's own, which together make "OK".
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device(5, 1, 3, true));
    EXPECT_EQ(await(use), "OK");

    // Bound to someone else within the wait: FAILED.
    use = request("USE,hub1.5");
    ASSERT_TRUE(testutil::pumpUntil([&] { return !events.take().empty(); }));
    // The same device and state, but bound to id 8 instead of 7. That already settles the outcome,
    // so the reply need not wait for the time limit.
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device(5, 1, 3, false));
    EXPECT_EQ(await(use), "FAILED");

    // Released: STOP USING answers on the first event with the in-use bit
    // clear; two requests for one device are both released by it.
    auto stop1 = request("STOP USING,hub1.5");
    // 4294967301 is 1 * 2^32 + 5, the same device as hub1.5, so both requests wait for one and the
    // same state.
    auto stop2 = request("STOP USING,4294967301");
    ASSERT_TRUE(testutil::pumpUntil([&] { return events.take().size() + events.take().size() > 0; }));
    // The condition above is met by the first of the two events; this gives the other request time
    // to begin waiting before the single release is posted.
    testutil::pumpFor(100);
    AppEventBus::post(APP_EVENT_DEVICE_STATE, device(5, 1, 1, false));
    EXPECT_EQ(await(stop1), "OK");
    EXPECT_EQ(await(stop2), "OK");

    // An invalid address answers at once.
    auto invalid = request("USE,nohub.1");
    // No device state is posted here, so the reply has to come from the address check alone.
    EXPECT_EQ(await(invalid), "ERROR: Invalid address");
}

// Counts the questions to a server (for its reverse clients, or its ignore
// list) that go out; the request's listener is in place once its question
// is seen.
class ServerQuestions {
public:
    explicit ServerQuestions(int id) : id(id) {
        // Bound to the single id given, so count and last() concern that question alone.
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &ServerQuestions::onEvent, this, id);
    }
    ~ServerQuestions() { wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &ServerQuestions::onEvent, this, id); }
    // Runs the main loop until the n-th question has gone out.
    bool awaitCount(int n) {
        // The count runs from construction and is not reset, so a test waits for 1 with its first
        // request and for 2 with its second.
        return testutil::pumpUntil([&] { return count >= n; }, 20000);
    }
    // Null before the first question. The recorder owns the event and replaces it at the next one,
    // so do not keep the pointer.
    wxThreadEvent* last() const { return lastEvent.get(); }

private:
    void onEvent(wxThreadEvent& event) {
        // Lets the event travel on to the application's other handlers; this class just watches.
        event.Skip();
        ++count;
        // The event belongs to the event loop and ends with its handling, so a copy is kept. Clone
        // returns a wxEvent pointer, hence the cast; reset frees the copy before it.
        lastEvent.reset(static_cast<wxThreadEvent*>(event.Clone()));
    }
    // Kept so that the destructor unbinds exactly the id that was bound.
    const int id;
    int count = 0;
    std::unique_ptr<wxThreadEvent> lastEvent;
};

TEST_F(IPCCommands, ListReverseAnswersTheServersList) {
    ServerQuestions questions(APP_EVENT_LIST_REVERSE_CLIENTS);
    auto list = request("LIST REVERSE,SER1");
    ASSERT_TRUE(questions.awaitCount(1));
    // Serials are compared with regard to case, so the answer for "ser1" must not satisfy the
    // request for "SER1". It is posted first; if it were accepted, the reply would be "wrong key".
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload("ser1", "wrong key"));
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload("SER1", "10.0.0.1:17600\n"));
    EXPECT_EQ(await(list), "10.0.0.1:17600\n");
    list = request("LIST REVERSE,SER2");
    ASSERT_TRUE(questions.awaitCount(2));
    // An empty list is a real answer and must stay distinct from "FAILED", which means that no
    // answer came.
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload("SER2", ""));
    EXPECT_EQ(await(list), "");
    // No answer: FAILED after the wait.
    list = request("LIST REVERSE,SER3");
    // Nothing is posted for SER3, so the processor's wait has to run out within the 20 s that
    // await() allows.
    EXPECT_EQ(await(list), "FAILED");
}

// The front end's question for a server's ignore list: asked of that
// connection, answered by the list when it comes (never by a reverse list),
// FAILED when none comes.
TEST_F(IPCCommands, GetIgnoreListAnswersTheServersIgnoreList) {
    ServerQuestions questions(APP_EVENT_GET_IGNORE_LIST);
    auto list = request("GET IGNORE LIST,3");
    ASSERT_TRUE(questions.awaitCount(1));
    // The question is addressed by connection id, and the payload must carry the 3 from the
    // request. No connection 3 was set up, so the request goes out without needing a record.
    EXPECT_EQ(questions.last()->GetPayload<AddressConnIdStringPayload>().connectionId, 3);
    // Its key "3" equals the requested id on purpose: the kind of event has to decide, not just a
    // matching key.
    AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload("3", "a reverse list"));
    AppEventBus::postString(APP_EVENT_IGNORE_LIST, "0781/5567/S1,1a/2b");
    EXPECT_EQ(await(list), "0781/5567/S1,1a/2b");
    list = request("GET IGNORE LIST,3");
    ASSERT_TRUE(questions.awaitCount(2));
    // As with the reverse list, an empty text is an answer and not a failure.
    AppEventBus::postString(APP_EVENT_IGNORE_LIST, "");
    EXPECT_EQ(await(list), "");
    list = request("GET IGNORE LIST,3");
    EXPECT_EQ(await(list), "FAILED");
}

TEST_F(IPCCommands, StopReleasesRequestsWaitingForTheirOutcome) {
    auto use = request("USE,hub1.5");
    // Time for the request to reach the main thread and start waiting. The check after it confirms
    // that stop() meets a request still in progress.
    testutil::pumpFor(200);
    EXPECT_FALSE(ready(use));
    // Called on the main thread while the request's thread is blocked; without the release that
    // thread would hold up a shutdown until its wait ran out.
    processor->stop();
    EXPECT_EQ(await(use), "FAILED");
    // Later requests are answered at once.
    auto late = request("VERSION");
    // A stopped processor answers with this fixed text even for "VERSION", which needs no wait or
    // device.
    EXPECT_EQ(await(late), IPCServer::STOPPED_REPLY);
}

TEST_F(IPCCommands, ClientStateRepliesWithControlCharactersArriveWholeOverThePipes) {
    // A server name with the pipe's end byte and other control characters.
    ConnectionEvent c = hub(3, "hub3");
    // The name mixes the end byte with other control characters; if the end byte went out as it
    // is, the client would take the reply as finished in the middle of the name.
    c.serverName = wxString::FromUTF8("Evil\x01Hub\x02\x1b[31m");
    core.applyConnectionState(c);
    // Each product name is about 217 characters long, so 400 of them come to more than 80,000,
    // beyond the 64 KiB a Linux pipe holds by default. The reply therefore has to be written in
    // several pieces while the client reads.
    for (uint32_t a = 1; a <= 400; ++a) {
        DeviceEvent d = device(a, 3, 1, false);
        d.product = wxString::Format("Product %u with a long name \x01 and more text to make the reply long", a) +
                    wxString('x', 150);
        core.applyDeviceState(d);
    }
    // From here on the pipe server is the command processor. TearDown resets the pointer again,
    // which does nothing once it is empty.
    processor.reset();
    auto* server = new PosixIPCServer(&core, false, &core);
    server->setChannelPaths(dir + "/request", dir + "/response", dir + "/sockdir");
    // Client and server must be given the same three paths. The client's are static and hold for
    // the whole process, so they are put back at the end of the test.
    IPCClient::setChannelPaths(dir + "/request", dir + "/response", dir + "/sockdir");
    ASSERT_TRUE(server->start());
    for (const char* command : {"GET CLIENT STATE", "LIST"}) {
        SCOPED_TRACE(command);
        // The client waits 4 s for a reply to begin; a sanitizer build on a
        // busy machine may take longer to make this one. Ask again then, as
        // a script would: what is checked is the reply that arrives.
        auto future = std::async(std::launch::async, [command] {
            wxString reply, error;
            // At most ten tries, and only after the timeout message; any other error ends the loop
            // at once and is returned as the reply, so that the checks below fail with its text.
            for (int attempt = 0; attempt < 10; ++attempt) {
                if (IPCClient::sendIpcRequestPipes(command, reply, error))
                    return reply;
                if (error != "IPC client timeout waiting for server...")
                    break;
            }
            return "FAILED TO SEND: " + error;
        });
        // Ten tries of 4 s add up to 40 s of waiting for a reply to begin, so the bound of 120 s
        // leaves room for the transfers themselves.
        const std::string reply = await(future, 120000).utf8_string();
        EXPECT_GT(reply.size(), 64u * 1024u);
        // The end byte marks the end of the transfer and is not part of the text, so it may appear
        // neither from the names nor as a leftover of the protocol.
        EXPECT_EQ(reply.find('\x01'), std::string::npos);
        if (std::strcmp(command, "LIST") == 0) {
            EXPECT_NE(reply.find("Product 400 with a long name"), std::string::npos);
            // This is the last line of the list, so finding it shows that the reply was not cut
            // off. The words occur in both the service and the non-service wording.
            EXPECT_NE(reply.find("running as a service"), std::string::npos);
        } else {
            tinyxml2::XMLDocument doc;
            // A reply cut short would lack its closing tags and fail to parse, so this also checks
            // that the end arrived.
            ASSERT_EQ(doc.Parse(reply.c_str()), tinyxml2::XML_SUCCESS);
            int devices = 0;
            for (auto* s = doc.FirstChildElement("state")->FirstChildElement("server"); s;
                 s = s->NextSiblingElement("server"))
                for (auto* d = s->FirstChildElement("device"); d; d = d->NextSiblingElement("device"))
                    ++devices;
            // The 400 devices added here plus device 5 from SetUp on connection 1, which is why
            // the count runs over all servers.
            EXPECT_EQ(devices, 401);
        }
    }
    // Stopped before it is deleted, so that its channels are shut down while the object still
    // exists.
    server->stop();
    delete server;
    // Without this, later users of the client in the same process would look for the channels in
    // this test's temporary directory.
    IPCClient::setChannelPaths("", "", "");
}

} // namespace
