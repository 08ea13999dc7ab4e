// The front end over the local API against a stand-in instance on a real
// unix socket: the requests each operation sends and what it makes of the
// answers, the start-up checks, the events it forwards, the poll thread and
// the exit. The desktop itself is left out here (a recording controller
// stands in); tests/gui runs it with the real one.
#include "core/Controller.h"
#include "core/IPCClient.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "gui/ServiceFrontEnd.h"
#include "harness/EventPump.h"
#include "harness/EventRecorder.h"
#include "harness/FakeServicePeer.h"

#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using testutil::FakeServicePeer;

// Kept outside the controller so that the counts, the deletion included, can still be read once
// the controller is gone.
struct ControllerLog {
    int starts = 0;
    int stops = 0;
    int deletions = 0;
};

// Does no work of its own and only counts the calls. The log is held by reference, so it has to
// outlive the controller.
class RecordingController : public Controller {
public:
    RecordingController(Application* application, ControllerLog& log)
        : Controller("service", application, true), log(log) {}
    ~RecordingController() override { ++log.deletions; }
    void start() override { ++log.starts; }
    void stop() override { ++log.stops; }
    ControllerLog& log;
};

struct Message {
    std::string text;
    long style;
};

// The front end with its screen parts replaced by records.
class TestFrontEnd : public ServiceFrontEnd {
public:
    // A short interval, because many tests wait for several polls to pass.
    TestFrontEnd() { pollIntervalMs = 50; }
    std::vector<Message> messages;
    ControllerLog controllerLog;
    int processEnds = 0;

protected:
    // Records the message where a real box would block the test until someone closed it. The text
    // is stored as UTF-8 for comparison with plain strings.
    void showMessage(const wxString& text, long style) override {
        messages.push_back({text.utf8_string(), style});
    }
    // The front end takes ownership of the returned object; the exit tests check that it is
    // deleted exactly once.
    Controller* createController() override { return new RecordingController(this, controllerLog); }
    // Counted and not carried out, since ending the process would end the test run with it.
    void endProcess() override { ++processEnds; }
};

// Answers by whole request; anything else gets "OK".
FakeServicePeer::Answerer answers(std::map<std::string, std::string> table) {
    // The table is captured by value, so the answerer stays usable after the caller's map is gone.
    return [table](const std::string& request) {
        const auto found = table.find(request);
        return found == table.end() ? std::string("OK") : found->second;
    };
}

class ServiceFrontEndTest : public ::testing::Test {
protected:
    // The channel paths are static settings of IPCClient, so they must point at this peer before a
    // front end sends its first request. The peer has to be ready first, as its directory is what
    // the client is given.
    void SetUp() override {
        ASSERT_TRUE(peer.ready());
        IPCClient::setChannelPaths("", "", wxString::FromUTF8(peer.directory()));
    }
    // Resets the static settings for the tests that follow. The socket switch is included because
    // it is on once a front end has been constructed.
    void TearDown() override {
        IPCClient::setChannelPaths("", "", "");
        IPCClient::setIpcUseSocket(false);
    }
    FakeServicePeer peer;
};

// ---- Operations ----

struct OperationCase {
    const char* what;
    // Turning each result into text lets calls returning booleans, numbers and strings share one
    // table.
    std::function<std::string(ServiceFrontEnd&)> call; // the result as text
    std::string answer;
    std::string request;
    std::string result;
};

std::string yesNo(bool b) {
    return b ? "true" : "false";
}

TEST_F(ServiceFrontEndTest, OperationsSendTheirRequestAndReadTheAnswer) {
    // Values are sent without quoting: in "a,b,,c" the commas stay as they are, behind the key.
    // Defaults travel inside the request, so the instance applies them and the front end takes the
    // answer as it comes. Numbers out of range are clamped: 4294967296 is 2^32, which plain
    // truncation to int would turn into 0, but INT_MAX is expected. For booleans "1", "TRUE" and
    // "true" give true, and "10" or "yes" give false whatever the default.
    const OperationCase cases[] = {
        {"write string with commas", [](ServiceFrontEnd& f) { return yesNo(f.configWriteString("/General/Name", "a,b,,c")); },
         "OK", "CONFIG_WRITE_STRING,/General/Name,a,b,,c", "true"},
        {"write string, error answer not examined",
         [](ServiceFrontEnd& f) { return yesNo(f.configWriteString("/K", "v")); }, "ERROR: no", "CONFIG_WRITE_STRING,/K,v",
         "true"},
        {"write bool", [](ServiceFrontEnd& f) { return yesNo(f.configWriteBool("/General/AlwaysOnTop", true)); }, "OK",
         "CONFIG_WRITE_BOOL,/General/AlwaysOnTop,1", "true"},
        {"write bool false", [](ServiceFrontEnd& f) { return yesNo(f.configWriteBool("/K", false)); }, "OK",
         "CONFIG_WRITE_BOOL,/K,0", "true"},
        {"write int", [](ServiceFrontEnd& f) { return yesNo(f.configWriteInt("/General/MainFrameX", -40, true)); }, "OK",
         "CONFIG_WRITE_INT,/General/MainFrameX,-40,1", "true"},
        {"write int unflushed", [](ServiceFrontEnd& f) { return yesNo(f.configWriteInt("/K", 7, false)); }, "OK",
         "CONFIG_WRITE_INT,/K,7,0", "true"},
        {"read string",
         [](ServiceFrontEnd& f) {
             // The starting text shows whether the call really wrote to its output.
             wxString out = "unchanged";
             const bool ok = f.configReadString("/General/Language", out);
             return yesNo(ok) + ":" + out.utf8_string();
         },
         "FR-FR", "CONFIG_READ_STRING,/General/Language", "true:FR-FR"},
        {"read string with default",
         [](ServiceFrontEnd& f) {
             // An empty answer is a valid value: the call succeeds and the output becomes empty,
             // neither the default nor the old text.
             wxString out = "unchanged";
             const bool ok = f.configReadStringDefault("/K", out, "dflt");
             return yesNo(ok) + ":" + out.utf8_string();
         },
         "", "CONFIG_READ_STRING,/K,dflt", "true:"},
        {"get string: the answer, never the default here",
         [](ServiceFrontEnd& f) { return f.configGetString("/K", "dflt").utf8_string(); }, "", "CONFIG_READ_STRING,/K,dflt",
         ""},
        {"read long, whole number",
         [](ServiceFrontEnd& f) {
             // Starts at 99, which is neither the default nor an answer, so the source of the
             // final value is clear.
             long out = 99;
             const bool ok = f.configReadLong("/K", out, 5);
             return yesNo(ok) + ":" + std::to_string(out);
         },
         "42", "CONFIG_READ_LONG,/K,5", "true:42"},
        {"read long, negative",
         [](ServiceFrontEnd& f) {
             long out = 99;
             const bool ok = f.configReadLong("/K", out, -1);
             return yesNo(ok) + ":" + std::to_string(out);
         },
         "-12", "CONFIG_READ_LONG,/K,-1", "true:-12"},
        {"read long, trailing text",
         [](ServiceFrontEnd& f) {
             // The leading number is stored although the call returns false, so a caller that
             // ignores the result still gets 42.
             long out = 99;
             const bool ok = f.configReadLong("/K", out, 5);
             return yesNo(ok) + ":" + std::to_string(out);
         },
         "42x", "CONFIG_READ_LONG,/K,5", "false:42"},
        {"read long, no digits",
         [](ServiceFrontEnd& f) {
             // With no digits at all the output is overwritten with 0. It keeps neither its old 99
             // nor the default 5.
             long out = 99;
             const bool ok = f.configReadLong("/K", out, 5);
             return yesNo(ok) + ":" + std::to_string(out);
         },
         "none", "CONFIG_READ_LONG,/K,5", "false:0"},
        {"get long", [](ServiceFrontEnd& f) { return std::to_string(f.configGetLong("/K", 3)); }, "17 apples",
         "CONFIG_READ_LONG,/K,3", "17"},
        {"get long, no digits", [](ServiceFrontEnd& f) { return std::to_string(f.configGetLong("/K", 3)); }, "",
         "CONFIG_READ_LONG,/K,3", "0"},
        {"get long, too large", [](ServiceFrontEnd& f) { return std::to_string(f.configGetLong("/K", 0)); },
         "99999999999999999999999", "CONFIG_READ_LONG,/K,0", std::to_string(LONG_MAX)},
        {"get int", [](ServiceFrontEnd& f) { return std::to_string(f.configGetInt("/Transport/PingInterval", 10)); },
         "30", "CONFIG_READ_INT,/Transport/PingInterval,10", "30"},
        {"get int, beyond int", [](ServiceFrontEnd& f) { return std::to_string(f.configGetInt("/K", 1)); },
         "4294967296", "CONFIG_READ_INT,/K,1", std::to_string(INT_MAX)},
        {"get bool 1", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", false)); }, "1",
         "CONFIG_READ_BOOL,/K,0", "true"},
        {"get bool TRUE", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", true)); }, "TRUE",
         "CONFIG_READ_BOOL,/K,1", "true"},
        {"get bool true", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", false)); }, "true",
         "CONFIG_READ_BOOL,/K,0", "true"},
        {"get bool FALSE", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", true)); }, "FALSE",
         "CONFIG_READ_BOOL,/K,1", "false"},
        {"get bool 0", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", true)); }, "0",
         "CONFIG_READ_BOOL,/K,1", "false"},
        {"get bool other", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", true)); }, "yes",
         "CONFIG_READ_BOOL,/K,1", "false"},
        {"get bool 1 with more", [](ServiceFrontEnd& f) { return yesNo(f.configGetBool("/K", true)); }, "10",
         "CONFIG_READ_BOOL,/K,1", "false"},
        {"connection ip", [](ServiceFrontEnd& f) { return f.getConnectionIpAsString(65535).utf8_string(); },
         "192.0.2.7", "GET_CONNECTION_IP_AS_STRING,65535", "192.0.2.7"},
        {"tls peer", [](ServiceFrontEnd& f) { return f.getSslPeerInfoString(3).utf8_string(); }, "CN=hub",
         "GET_SSL_PEER_INFO_STRING,3", "CN=hub"},
    };
    TestFrontEnd frontEnd;
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One front end and one peer serve the whole table, so the requests of the previous row
        // have to be dropped first.
        peer.clearRequests();
        peer.setAnswerer([&c](const std::string&) { return c.answer; });
        EXPECT_EQ(c.call(frontEnd), c.result);
        // Comparing the whole list also proves that the call sent a single request.
        EXPECT_EQ(peer.requests(), std::vector<std::string>{c.request});
    }
}

TEST_F(ServiceFrontEndTest, FailedExchangesGiveFalseEmptyOrZeroWhateverTheDefault) {
    TestFrontEnd frontEnd;
    // With the peer stopped nothing can be exchanged, so what follows shows the results without
    // any answer.
    peer.stop();
    // A failed exchange leaves outputs untouched, unlike an answer without digits, which stores 0.
    // Both variables therefore keep their first values through all the calls below.
    wxString out = "unchanged";
    long number = 99;
    EXPECT_FALSE(frontEnd.configWriteString("/K", "v"));
    EXPECT_FALSE(frontEnd.configWriteBool("/K", true));
    EXPECT_FALSE(frontEnd.configWriteInt("/K", 1, true));
    EXPECT_FALSE(frontEnd.configReadString("/K", out));
    EXPECT_FALSE(frontEnd.configReadStringDefault("/K", out, "dflt"));
    EXPECT_EQ(out, "unchanged");
    // The getters return empty, 0 or false here even though defaults were passed, because the
    // defaults are meant for the instance and are not used locally.
    EXPECT_EQ(frontEnd.configGetString("/K", "dflt"), "");
    EXPECT_FALSE(frontEnd.configReadLong("/K", number, 5));
    EXPECT_EQ(number, 99);
    EXPECT_EQ(frontEnd.configGetLong("/K", 5), 0);
    EXPECT_EQ(frontEnd.configGetInt("/K", 5), 0);
    EXPECT_FALSE(frontEnd.configGetBool("/K", true));
    EXPECT_EQ(frontEnd.getConnectionIpAsString(1), "");
    EXPECT_EQ(frontEnd.getSslPeerInfoString(1), "");
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ServiceFrontEndTest, ARequestHoldingTheEndByteIsRefusedUnsent) {
    TestFrontEnd frontEnd;
    // Sent as it is, the instance would write "a" and then run the rest as
    // a request of its own.
    EXPECT_FALSE(frontEnd.configWriteString("/General/Name", wxString("a") + wxUniChar(4) + "DELETE_CONFIG_ON_EXIT"));
    // The check covers the key of a read as well as the value of a write, and a refusal leaves the
    // output alone like any failed exchange.
    wxString out = "unchanged";
    EXPECT_FALSE(frontEnd.configReadString(wxString("/K") + wxUniChar(4), out));
    EXPECT_EQ(out, "unchanged");
    // Called directly and not through the event bus, so the refusal has taken place before the
    // next request is sent and no pumping is needed.
    frontEnd.forwardEvent(APP_EVENT_SET_DEVICE_NICKNAME,
                          SetDeviceNicknamePayload(17, 3, 0x0781, 0x5567, "S1", wxString("nick") + wxUniChar(4) + "SHOW"));
    // What follows is sent: nothing before it was.
    EXPECT_TRUE(frontEnd.configWriteString("/K", "v"));
    // A refusal must not count as a lost service either: if it did, this last write would fail too
    // instead of being the one request that arrives.
    EXPECT_EQ(peer.requests(), std::vector<std::string>{"CONFIG_WRITE_STRING,/K,v"});
}

TEST(ServiceFrontEndNumbers, LeadingNumberAndVersions) {
    // Tells whether the number made up the entire text. It is shared by the calls below, so each
    // check has to follow its own call.
    bool whole = false;
    EXPECT_EQ(ServiceFrontEnd::bareLeadingNumber("123", &whole), 123);
    EXPECT_TRUE(whole);
    EXPECT_EQ(ServiceFrontEnd::bareLeadingNumber("-", &whole), 0);
    EXPECT_FALSE(whole);
    // Leading blanks are not skipped, in contrast to strtol, so " 5" has no leading number at all.
    EXPECT_EQ(ServiceFrontEnd::bareLeadingNumber(" 5", &whole), 0);
    EXPECT_FALSE(whole);
    // A number too small for a long is clamped to LONG_MIN and still counts as whole, since
    // nothing follows its digits.
    EXPECT_EQ(ServiceFrontEnd::bareLeadingNumber("-99999999999999999999", &whole), LONG_MIN);
    EXPECT_TRUE(whole);

    struct VersionCase {
        const char* answer;
        bool accepted;
        int major, minor, revision;
    };
    // The oldest accepted version is 3.9.7 and the parts are compared as numbers, so 3.10.0 passes
    // although "10" sorts before "9" as text. A missing or empty part counts as 0: "4" is 4.0.0
    // and passes, "3..8" is 3.0.8 and does not. Letters after the number are ignored, as in
    // "3.9.7b".
    const VersionCase versions[] = {
        {"5.4.9", true, 5, 4, 9},   {"3.9.7", true, 3, 9, 7}, {"3.10.0", true, 3, 10, 0}, {"4", true, 4, 0, 0},
        {"3.9.6", false, 3, 9, 6},  {"3.9", false, 3, 9, 0},  {"2.99.99", false, 2, 99, 99},
        {"3..8", false, 3, 0, 8},   {"3.9.7b", true, 3, 9, 7}, {"", false, 0, 0, 0},
    };
    for (const VersionCase& v : versions) {
        SCOPED_TRACE(v.answer);
        // Starting at -1 proves that all three parts are written, even when the answer is empty or
        // the version is rejected.
        int major = -1, minor = -1, revision = -1;
        EXPECT_EQ(ServiceFrontEnd::versionAccepted(v.answer, major, minor, revision), v.accepted);
        EXPECT_EQ(major, v.major);
        EXPECT_EQ(minor, v.minor);
        EXPECT_EQ(revision, v.revision);
    }
}

// ---- Start-up checks ----

struct StartCase {
    const char* what;
    std::string isService; // empty: no instance at all
    std::string version;   // empty: the instance is gone after "IS SERVICE"
    // The expected result of checkService: whether the front end may go on and start.
    bool starts;
    std::vector<std::string> requests;
    std::string message; // empty: none
    long icon;
};

TEST_F(ServiceFrontEndTest, StartChecksAcceptRecentServicesAndExplainTheRest) {
    // The shared beginning of two messages. A version that could be read is added as a sentence,
    // while an answer that is no version is quoted in brackets.
    const std::string upgrade = "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI";
    const StartCase cases[] = {
        {"no instance", "", "", false, {}, "The Harlune service is not currently running.\n\nPlease install/start the service first",
         wxICON_WARNING},
        {"a desktop instance is shown instead", "FALSE", "5.4.9", false, {"IS SERVICE", "SHOW"}, "", 0},
        {"true in other letters is not a service", "true", "5.4.9", false, {"IS SERVICE", "SHOW"}, "", 0},
        {"this version", "TRUE", "5.4.9", true, {"IS SERVICE", "VERSION"}, "", 0},
        {"the oldest accepted", "TRUE", "3.9.7", true, {"IS SERVICE", "VERSION"}, "", 0},
        {"minor 10", "TRUE", "3.10.0", true, {"IS SERVICE", "VERSION"}, "", 0},
        {"a bare major", "TRUE", "4", true, {"IS SERVICE", "VERSION"}, "", 0},
        {"too old", "TRUE", "3.9.6", false, {"IS SERVICE", "VERSION"}, upgrade + ". The service is running 3.9.6",
         wxICON_ERROR},
        {"command unknown", "TRUE", "ERROR: unknown", false, {"IS SERVICE", "VERSION"}, upgrade + " (ERROR: unknown)",
         wxICON_ERROR},
        {"gone before the version", "TRUE", "", false, {"IS SERVICE"},
         "There was an error communicating with the service, please restart the service (IPC client AF_UNIX connect "
         "error 2 (No such file or directory))",
         wxICON_WARNING},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has an instance of its own, because some of them stop it. With an empty
        // version the peer answers "IS SERVICE" and then goes away, so the version request finds
        // no socket and gives the connect error quoted in the expected message.
        FakeServicePeer instance([&c](const std::string& request) {
            if (request == "IS SERVICE")
                return c.version.empty() ? FakeServicePeer::thenStop(c.isService) : c.isService;
            if (request == "VERSION")
                return c.version;
            return std::string("OK");
        });
        ASSERT_TRUE(instance.ready());
        if (c.isService.empty())
            instance.stop();
        // Replaces the path set by the fixture, so the front end talks to this case's instance and
        // not to the fixture's peer.
        IPCClient::setChannelPaths("", "", wxString::FromUTF8(instance.directory()));
        TestFrontEnd frontEnd;
        EXPECT_EQ(frontEnd.checkService(), c.starts);
        // The order matters: the version is asked for only after "TRUE", and an instance that is
        // not a service gets "SHOW" instead.
        EXPECT_EQ(instance.requests(), c.requests);
        if (c.message.empty()) {
            EXPECT_TRUE(frontEnd.messages.empty());
        } else {
            ASSERT_EQ(frontEnd.messages.size(), 1u);
            EXPECT_EQ(frontEnd.messages[0].text, c.message);
            EXPECT_EQ(frontEnd.messages[0].style, wxOK | c.icon);
        }
        // The check alone must not start the desktop, even when it succeeds.
        EXPECT_EQ(frontEnd.controllerLog.starts, 0);
    }
}

// ---- Initialisation, forwarded events, polling and the exit ----

const char oneHub[] =
    "<state>\n"
    "    <server>\n"
    "        <connection connectionId=\"3\" serverName=\"Desk Hub\" serverSerial=\"SIM-1\" state=\"3\"/>\n"
    "        <device connectionId=\"3\" address=\"17\" product=\"Stick\" state=\"1\" comPortName=\"\"/>\n"
    "    </server>\n"
    "</state>\n";

// Adds an instance that can take a front end through its start-up and its polling. Tests change
// what it reports through setState and the two answer strings.
class RunningFrontEndTest : public ServiceFrontEndTest {
protected:
    void SetUp() override {
        ServiceFrontEndTest::SetUp();
        // Requests are answered on a different thread from the test's, which blocks in its own
        // requests until the answer arrives. The polled document is therefore read under the
        // mutex, as tests replace it while polling runs.
        peer.setAnswerer([this](const std::string& request) {
            if (request == "GET CLIENT STATE") {
                std::lock_guard<std::mutex> lock(stateMutex);
                return state;
            }
            if (request == "CONFIG_READ_STRING,/General/Language,EN-US")
                return std::string("EN-US");
            // The two qualify settings are answered with the opposite of the default in the
            // request, so a front end that kept its defaults would be noticed.
            if (request == "CONFIG_READ_BOOL,/General/QualifyByName,1")
                return std::string("FALSE");
            if (request == "CONFIG_READ_BOOL,/General/QualifyByInterface,0")
                return std::string("TRUE");
            // Matches by prefix, because the rest of the request names the server. rfind with
            // position 0 looks at the start of the text only.
            if (request.rfind("LIST REVERSE,", 0) == 0)
                return listAnswer;
            if (request.rfind("GET IGNORE LIST,", 0) == 0)
                return ignoreAnswer;
            return std::string("OK");
        });
    }
    // Takes effect with the next poll that is answered. The lock keeps the answerer from copying a
    // half-replaced string.
    void setState(const std::string& text) {
        std::lock_guard<std::mutex> lock(stateMutex);
        state = text;
    }
    // Polls arrive at times the test does not control, so exact comparisons of requests have to
    // leave them out.
    std::vector<std::string> requestsOtherThanPolls() {
        std::vector<std::string> out;
        for (const std::string& r : peer.requests())
            if (r != "GET CLIENT STATE")
                out.push_back(r);
        return out;
    }

    std::mutex stateMutex;
    std::string state = "<state/>";
    std::string listAnswer = "OK";
    std::string ignoreAnswer = "OK";
};

TEST_F(RunningFrontEndTest, InitialiseTakesTheInstancesSettingsAndStartsTheDesktop) {
    TestFrontEnd frontEnd;
    // This and the socket switch are already set by the constructor, before initialise is called.
    EXPECT_TRUE(frontEnd.isServiceFrontEnd);
    EXPECT_TRUE(IPCClient::ipcUseSocket());
    // Set to the opposite of what the instance will answer, so the later check proves that
    // initialise overwrote it.
    frontEnd.qualifyByName = true;
    ASSERT_TRUE(frontEnd.initialise());
    EXPECT_FALSE(frontEnd.qualifyByName);
    EXPECT_TRUE(frontEnd.qualifyByInterface);
    EXPECT_EQ(frontEnd.controllerLog.starts, 1);
    EXPECT_TRUE(frontEnd.isPolling());
    const std::vector<std::string> expected = {"CONFIG_READ_STRING,/General/Language,EN-US",
                                               "CONFIG_READ_BOOL,/General/QualifyByName,1",
                                               "CONFIG_READ_BOOL,/General/QualifyByInterface,0"};
    // No "IS SERVICE" or "VERSION" appears here: initialise does not repeat the start-up check,
    // which is a separate call.
    EXPECT_EQ(requestsOtherThanPolls(), expected);
    // The poll thread sends its first request in its own time, so the test waits for it and does
    // not expect it to be there already.
    ASSERT_TRUE(peer.waitFor([](const std::vector<std::string>& r) {
        return std::find(r.begin(), r.end(), "GET CLIENT STATE") != r.end();
    }));
}

TEST_F(RunningFrontEndTest, TheUsersActionsTravelAsEventsOrCommands) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // The index up to which requests have been accounted for. Start-up requests and early polls
    // are skipped this way.
    size_t seen = peer.requests().size();

    struct Post {
        const char* what;
        std::function<void()> post;
        std::string request;
    };
    const QualifiedAddressPayload device(17, 3);
    // The comma and the markup characters check that the text gets through both the
    // comma-separated request and the XML.
    const AddressConnIdStringPayload password(17, 3, "s3cr,et<&>");
    // Events with a payload travel as "EVT," and the payload's XML, which carries the event's id.
    // The toggles without a payload have short commands of their own, such as "AUTOFIND". The
    // expected XML is built with the same toXml, so these rows test the forwarding and not the XML
    // layout.
    const Post posts[] = {
        {"custom command", [] { AppEventBus::post(APP_EVENT_CUSTOM_COMMAND, StringPayload("USER,traceMsgs=on")); },
         ("EVT," + StringPayload("USER,traceMsgs=on").toXml(APP_EVENT_CUSTOM_COMMAND)).utf8_string()},
        {"use", [&] { AppEventBus::post(APP_EVENT_USE_DEVICE, device); },
         ("EVT," + device.toXml(APP_EVENT_USE_DEVICE)).utf8_string()},
        {"stop using", [&] { AppEventBus::post(APP_EVENT_STOP_USING_DEVICE, device); },
         ("EVT," + device.toXml(APP_EVENT_STOP_USING_DEVICE)).utf8_string()},
        {"perform stop using", [&] { AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE, device); },
         ("EVT," + device.toXml(APP_EVENT_PERFORM_STOP_USING_DEVICE)).utf8_string()},
        {"save password", [&] { AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD, password); },
         ("EVT," + password.toXml(APP_EVENT_SAVE_DEVICE_PASSWORD)).utf8_string()},
        {"use with password", [&] { AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, password); },
         ("EVT," + password.toXml(APP_EVENT_USE_DEVICE_WITH_PASSWORD)).utf8_string()},
        {"custom device event", [&] { AppEventBus::post(APP_EVENT_CUSTOM_DEVICE_EVENT, password); },
         ("EVT," + password.toXml(APP_EVENT_CUSTOM_DEVICE_EVENT)).utf8_string()},
        {"ignore", [] { AppEventBus::post(APP_EVENT_IGNORE_DEVICE, IgnoreDevicePayload(0x0781, 0x5567, 3, "S1", true)); },
         ("EVT," + IgnoreDevicePayload(0x0781, 0x5567, 3, "S1", true).toXml(APP_EVENT_IGNORE_DEVICE)).utf8_string()},
        {"nickname",
         [] {
             AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME,
                               SetDeviceNicknamePayload(17, 3, 0x0781, 0x5567, "S1", "Printer, upstairs"));
         },
         ("EVT," + SetDeviceNicknamePayload(17, 3, 0x0781, 0x5567, "S1", "Printer, upstairs")
                       .toXml(APP_EVENT_SET_DEVICE_NICKNAME))
             .utf8_string()},
        {"auto find", [] { AppEventBus::post(APP_EVENT_TOGGLE_AUTO_FIND); }, "AUTOFIND"},
        {"auto use all", [] { AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_ALL); }, "AUTO USE ALL"},
        {"auto use hub",
         [] {
             AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_HUB,
                               ToggleAutoUsePayload("SIM-1", "Desk Hub", "", 0x5567, 0x0781, 17, 3, 1));
         },
         ("EVT," + ToggleAutoUsePayload("SIM-1", "Desk Hub", "", 0x5567, 0x0781, 17, 3, 1)
                       .toXml(APP_EVENT_TOGGLE_AUTO_USE_HUB))
             .utf8_string()},
        {"auto use device port",
         [] {
             AppEventBus::post(APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT,
                               ToggleAutoUsePayload("SIM-1", "Desk Hub", "", 1, 2, 17, 3, 1));
         },
         ("EVT," + ToggleAutoUsePayload("SIM-1", "Desk Hub", "", 1, 2, 17, 3, 1)
                       .toXml(APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT))
             .utf8_string()},
        {"rename server", [] { AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload("SIM-1", "Lab")); },
         ("EVT," + RenameServerPayload("SIM-1", "Lab").toXml(APP_EVENT_RENAME_SERVER)).utf8_string()},
        {"reverse", [] { AppEventBus::post(APP_EVENT_TOGGLE_REVERSE_LOOKUP); }, "REVERSE"},
        {"tls reverse", [] { AppEventBus::post(APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP); }, "SSLREVERSE"},
        {"add manual hub", [] { AppEventBus::post(APP_EVENT_ADD_MANUAL_HUB, HostPortPayload("10.0.0.9", 33000)); },
         ("EVT," + HostPortPayload("10.0.0.9", 33000).toXml(APP_EVENT_ADD_MANUAL_HUB)).utf8_string()},
        {"remove manual hub", [] { AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB, HostPortPayload("h", 1)); },
         ("EVT," + HostPortPayload("h", 1).toXml(APP_EVENT_REMOVE_MANUAL_HUB)).utf8_string()},
        {"remove manual hub by id", [] { AppEventBus::post(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL, StringPayload("123-456")); },
         ("EVT," + StringPayload("123-456").toXml(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL)).utf8_string()},
        {"unignore", [&] { AppEventBus::post(APP_EVENT_REMOVE_IGNORED_DEVICE, AddressConnIdStringPayload(0, 3, "1a/2b/S1")); },
         ("EVT," + AddressConnIdStringPayload(0, 3, "1a/2b/S1").toXml(APP_EVENT_REMOVE_IGNORED_DEVICE)).utf8_string()},
        {"add reverse client",
         [] { AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SIM-1", "10.0.0.5", 33001)); },
         ("EVT," + ReversePayload("SIM-1", "10.0.0.5", 33001).toXml(APP_EVENT_ADD_REVERSE_CLIENT)).utf8_string()},
    };
    for (const Post& p : posts) {
        SCOPED_TRACE(p.what);
        // An event that the front end does not carry over goes nowhere.
        AppEventBus::post(APP_EVENT_CLOSE_ALL_CONNECTIONS);
        p.post();
        const size_t before = seen;
        // Posted events are handled while the loop is pumped, so the request appears some time
        // after the post. The limit of 30 seconds is there for slow machines; normally the wait
        // ends with the first request that is not a poll.
        ASSERT_TRUE(testutil::pumpUntil(
            [&] {
                const std::vector<std::string> all = peer.requests();
                for (size_t i = before; i < all.size(); ++i)
                    if (all[i] != "GET CLIENT STATE")
                        return true;
                return false;
            },
            30000));
        // Read again after the wait and compared as a whole list, so an extra request, such as one
        // for the event posted first, would make the row fail.
        const std::vector<std::string> all = peer.requests();
        std::vector<std::string> sent;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i] != "GET CLIENT STATE")
                sent.push_back(all[i]);
        EXPECT_EQ(sent, std::vector<std::string>{p.request});
        // Moves the start for the next row past everything seen so far, polls included.
        seen = all.size();
    }
}

TEST_F(RunningFrontEndTest, ASavedPasswordReachesTheInstanceWhole) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // Uses the largest 16-bit connection id and a text with a comma, quotes and markup, the
    // characters most likely to be damaged on the way.
    AppEventBus::post(APP_EVENT_SAVE_DEVICE_PASSWORD, AddressConnIdStringPayload(4242, 65535, "pa,ss \"word\" <&>"));
    // The fourth request is the password: initialise has already sent three settings requests.
    ASSERT_TRUE(testutil::pumpUntil([&] { return requestsOtherThanPolls().size() == 4; }, 30000));
    const std::string request = requestsOtherThanPolls().back();
    ASSERT_EQ(request.rfind("EVT,", 0), 0u) << request;
    AddressConnIdStringPayload read;
    // Skips the four characters of "EVT," and parses the rest, so the test compares the values
    // that arrive and not just the text.
    ASSERT_TRUE(read.fromXml(wxString::FromUTF8(request.substr(4))));
    EXPECT_EQ(read.address, 4242u);
    EXPECT_EQ(read.connectionId, 65535);
    EXPECT_EQ(read.string, "pa,ss \"word\" <&>");
    // The payload's fields do not tell which event it belonged to, so the id is checked in the raw
    // text.
    EXPECT_NE(request.find("eventId=\"82\""), std::string::npos) << request;
}

TEST_F(RunningFrontEndTest, ReverseClientListsAnswerTheDialogUnlessTheExchangeFailed) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // The about event serves as a marker further down, so it is recorded as well.
    testutil::EventRecorder acks({APP_EVENT_LIST_REVERSE_CLIENTS_ACK, APP_EVENT_SHOW_ABOUT});
    // "FAILED" is an answer like any other here: it is handed to the dialog, and only a failed
    // exchange is kept from it.
    for (const std::string answer : {"10.0.0.5:33001,10.0.0.6:33002", "FAILED"}) {
        SCOPED_TRACE(answer);
        listAnswer = answer;
        // Without this the second round would find the first round's acknowledgement and end its
        // wait at once.
        acks.clear();
        AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload("SIM-1"));
        ASSERT_TRUE(testutil::pumpUntil([&] { return acks.count(APP_EVENT_LIST_REVERSE_CLIENTS_ACK) == 1; }, 30000));
        const auto ack = acks.get(APP_EVENT_LIST_REVERSE_CLIENTS_ACK)->GetPayload<ListReverseClientsAckPayload>();
        EXPECT_EQ(ack.key, "SIM-1");
        EXPECT_EQ(ack.result, wxString::FromUTF8(answer));
        EXPECT_EQ(requestsOtherThanPolls().back(), "LIST REVERSE,SIM-1");
    }
    // No instance: the dialog gets no answer. Anything the handler posted
    // would come before a marker posted after it ran.
    peer.stop();
    acks.clear();
    wxThreadEvent request(wxEVT_THREAD, APP_EVENT_LIST_REVERSE_CLIENTS);
    request.SetPayload(StringPayload("SIM-1"));
    // Calling the handler directly means it has finished when the marker is posted. Events arrive
    // in order, so once the marker is seen, an acknowledgement would have been seen too.
    frontEnd.handleListReverseClients(request);
    AppEventBus::post(APP_EVENT_SHOW_ABOUT);
    ASSERT_TRUE(testutil::pumpUntil([&] { return acks.count(APP_EVENT_SHOW_ABOUT) == 1; }, 30000));
    EXPECT_EQ(acks.count(APP_EVENT_LIST_REVERSE_CLIENTS_ACK), 0u);
}

// The ignored-devices dialog asks for a server's list: the instance's
// answer reaches it as the list; a server that did not answer in time
// (FAILED) leaves the dialog as it is.
TEST_F(RunningFrontEndTest, IgnoreListsAreTheInstancesAnswer) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // Includes the marker event used for the case in which no list may arrive.
    testutil::EventRecorder lists({APP_EVENT_IGNORE_LIST, APP_EVENT_SHOW_ABOUT});
    ignoreAnswer = "1a/2b/S1,3c/4d";
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 3, ""));
    ASSERT_TRUE(testutil::pumpUntil([&] { return lists.count(APP_EVENT_IGNORE_LIST) == 1; }, 30000));
    // The list comes as the event's string, exactly as the instance sent it, not as a payload
    // object.
    EXPECT_EQ(lists.get(APP_EVENT_IGNORE_LIST)->GetString(), "1a/2b/S1,3c/4d");
    EXPECT_EQ(requestsOtherThanPolls().back(), "GET IGNORE LIST,3");

    ignoreAnswer = "FAILED";
    lists.clear();
    // Another connection id than before, so the wait below cannot be satisfied by the earlier
    // request.
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 7, ""));
    ASSERT_TRUE(testutil::pumpUntil([&] { return requestsOtherThanPolls().back() == "GET IGNORE LIST,7"; }, 30000));
    // Posted once the request has gone out; a list posted by the handler would arrive before this
    // marker.
    AppEventBus::post(APP_EVENT_SHOW_ABOUT);
    ASSERT_TRUE(testutil::pumpUntil([&] { return lists.count(APP_EVENT_SHOW_ABOUT) == 1; }, 30000));
    EXPECT_EQ(lists.count(APP_EVENT_IGNORE_LIST), 0u);
}

TEST_F(RunningFrontEndTest, PollingPostsTheDocumentsChanges) {
    // Created before the front end, so the events of the very first poll are not missed.
    testutil::EventRecorder states({APP_EVENT_CONNECTION_STATE, APP_EVENT_DEVICE_STATE, APP_EVENT_DEVICE_COM_PORT_NAME});
    setState(oneHub);
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // The document gives three events: one for the connection, one for the device and one for the
    // device's port name, which is posted even though it is empty.
    ASSERT_TRUE(testutil::pumpUntil([&] { return states.count() == 3; }, 30000));
    EXPECT_EQ(states.get(APP_EVENT_CONNECTION_STATE)->GetPayload<ConnectionEvent>().serverName, "Desk Hub");
    EXPECT_EQ(states.get(APP_EVENT_DEVICE_STATE)->GetPayload<DeviceEvent>().product, "Stick");

    // Unchanged polls post nothing; the hub going posts its closing and its
    // device's departure.
    const size_t polled = peer.count("GET CLIENT STATE");
    // Waits for three more polls, since one of them may already have been under way when the count
    // was taken.
    ASSERT_TRUE(peer.waitFor([&](const std::vector<std::string>& r) {
        return size_t(std::count(r.begin(), r.end(), "GET CLIENT STATE")) >= polled + 3;
    }));
    // Lets events that the poll thread may have posted reach the recorder; without it, a wrong
    // event could still be waiting unseen.
    testutil::pumpFor(50);
    EXPECT_EQ(states.count(), 3u);
    // A document without a root element changes nothing and polling goes on.
    setState("<?xml version=\"1.0\"?>");
    // Counted after the document was replaced, so the polls waited for next include ones that got
    // the new text.
    const size_t rootless = peer.count("GET CLIENT STATE");
    ASSERT_TRUE(peer.waitFor([&](const std::vector<std::string>& r) {
        return size_t(std::count(r.begin(), r.end(), "GET CLIENT STATE")) >= rootless + 3;
    }));
    // Polling must still be alive for this to have an effect. An empty but valid document means
    // that the hub is gone, and its two closing events bring the total from 3 to 5.
    setState("<state/>");
    ASSERT_TRUE(testutil::pumpUntil([&] { return states.count() == 5; }, 30000));
    // Index 1 is the second connection event. The document no longer names the hub, so its name
    // has to come from what the front end remembered.
    const ConnectionEvent closed = states.get(APP_EVENT_CONNECTION_STATE, 1)->GetPayload<ConnectionEvent>();
    EXPECT_EQ(closed.state, 8u);
    EXPECT_EQ(closed.serverName, "Desk Hub");
    EXPECT_EQ(states.get(APP_EVENT_DEVICE_STATE, 1)->GetPayload<DeviceEvent>().state, 0);
    // Neither the rootless document nor the vanished hub counts as a failure of the service, so no
    // message is shown and the front end keeps running.
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_FALSE(frontEnd.hasExited());
}

// A hub of devices at addresses 1 to count, the last one in lastState, in
// the writer's layout; product names as given.
std::string hubWithDevices(int count, int lastState, const std::string& product = "Stick") {
    // The devices have no port name, so the tests using this count one event per device and one
    // for the connection.
    std::string text = "<state>\n    <server>\n"
                       "        <connection connectionId=\"3\" serverName=\"Desk Hub\" serverSerial=\"SIM-1\" "
                       "state=\"3\"/>\n";
    for (int address = 1; address <= count; ++address)
        text += "        <device connectionId=\"3\" address=\"" + std::to_string(address) + "\" product=\"" + product +
                "\" state=\"" + std::to_string(address == count ? lastState : 1) + "\"/>\n";
    return text + "    </server>\n</state>\n";
}

// The device events as "<address> <state>".
std::vector<std::string> deviceLines(const testutil::EventRecorder& recorded, size_t from) {
    // The starting index counts device events only, not all the events recorded, so callers have
    // to take it from the count for that kind.
    std::vector<std::string> out;
    for (size_t i = from; i < recorded.count(APP_EVENT_DEVICE_STATE); ++i) {
        const DeviceEvent d = recorded.get(APP_EVENT_DEVICE_STATE, i)->GetPayload<DeviceEvent>();
        out.push_back(std::to_string(d.address) + " " + std::to_string(d.state));
    }
    return out;
}

// A long answer read in many short pieces is read whole, and after any
// number of unchanged polls the next changed answer is posted, whether it
// is as long as the one before (a change near its end), shorter or longer.
TEST_F(RunningFrontEndTest, EveryChangedAnswerIsReadWholeWhateverItsLengthOrPieces) {
    // Two thousand device lines make an answer of roughly 150,000 bytes, which is close to 300
    // pieces of 512 bytes.
    const int devices = 2000;
    struct Step {
        const char* what;
        std::string answer;
        std::vector<std::string> posted;
    };
    // Each row lists the changes against the row before it, so the order matters. Dropping device
    // 2000, for example, posts state 0 for it, and its return posts its state again.
    const Step steps[] = {
        {"the last device changes, the length does not", hubWithDevices(devices, 2), {"2000 2"}},
        {"a shorter answer: the last device went", hubWithDevices(devices - 1, 1), {"2000 0"}},
        {"a longer answer: it is back", hubWithDevices(devices, 2), {"2000 2"}},
        {"the first answer again", hubWithDevices(devices, 1), {"2000 1"}},
    };
    testutil::EventRecorder states({APP_EVENT_CONNECTION_STATE, APP_EVENT_DEVICE_STATE});
    peer.sendInPieces(512);
    setState(hubWithDevices(devices, 1));
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // One event per device and one for the connection, 2001 in all.
    ASSERT_TRUE(testutil::pumpUntil([&] { return states.count() == size_t(devices) + 1; }, 30000));
    const std::vector<std::string> first = deviceLines(states, 0);
    EXPECT_EQ(first.front(), "1 1");
    EXPECT_EQ(first.back(), "2000 1");
    // Waits until the given number of further polls has been seen and then delivers what they
    // posted. A failed assertion in here leaves only this function, not the test.
    auto pollsPass = [&](size_t polls) {
        const size_t polled = peer.count("GET CLIENT STATE");
        ASSERT_TRUE(peer.waitFor([&](const std::vector<std::string>& r) {
            return size_t(std::count(r.begin(), r.end(), "GET CLIENT STATE")) >= polled + polls;
        }));
        testutil::pumpFor(20);
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Unchanged answers in between post nothing.
        pollsPass(3);
        const size_t before = states.count(APP_EVENT_DEVICE_STATE);
        // The single connection event makes up the difference between the two counts, so this
        // shows that the unchanged polls posted nothing at all.
        ASSERT_EQ(states.count(), before + 1);
        setState(step.answer);
        // Waits for at least the expected number. Surplus events are looked for after two more
        // polls, by comparing the complete list.
        ASSERT_TRUE(testutil::pumpUntil([&] { return states.count() >= before + 1 + step.posted.size(); }, 30000));
        pollsPass(2);
        EXPECT_EQ(deviceLines(states, before), step.posted);
        EXPECT_EQ(states.count(APP_EVENT_CONNECTION_STATE), 1u);
    }
    EXPECT_TRUE(frontEnd.messages.empty());
}

// An answer is read as UTF-8 when it is UTF-8, and byte by byte otherwise,
// as every other answer of the instance.
TEST_F(RunningFrontEndTest, AnAnswerThatIsNotUtf8IsReadByteByByte) {
    // In the second row the byte E9 is followed by a blank, which is not valid UTF-8, so the bytes
    // are taken as characters one by one: E9 becomes é, and A4 becomes the currency sign, not the
    // euro sign.
    const struct {
        const char* what;
        std::string product;
        const char* shown; // UTF-8
    } cases[] = {
        {"UTF-8", "Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},
        {"Latin-1 bytes", "Caf\xe9 \xa4", "Caf\xc3\xa9 \xc2\xa4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::EventRecorder states({APP_EVENT_DEVICE_STATE});
        // Set before the front end exists, so its first poll already reads this product name. A
        // new front end per row also starts without devices and posts the device again.
        setState(hubWithDevices(1, 1, c.product));
        TestFrontEnd frontEnd;
        ASSERT_TRUE(frontEnd.initialise());
        ASSERT_TRUE(testutil::pumpUntil([&] { return states.count() == 1; }, 30000));
        EXPECT_EQ(states.get(APP_EVENT_DEVICE_STATE)->GetPayload<DeviceEvent>().product.utf8_string(), c.shown);
        EXPECT_TRUE(frontEnd.messages.empty());
    }
}

struct PollFailureCase {
    const char* what;
    bool instanceEnds;
    std::string answer;
    std::string message;
};

TEST_F(RunningFrontEndTest, ALostOrUnreadableServiceIsReportedOnceThenTheFrontEndEnds) {
    // The text in brackets is the connect error when the instance is gone and the answer itself
    // when it cannot be parsed. Long answers are cut after 400 characters with the rest counted:
    // 2^20 is 1048576, and 1048576 - 400 = 1048176.
    const PollFailureCase cases[] = {
        {"the instance ends", true, "",
         "Polling service failed (IPC client AF_UNIX connect error 2 (No such file or directory))"},
        {"an error answer", false, "ERROR: Unknown command", "Parsing polling xml failed (ERROR: Unknown command)"},
        {"an empty answer", false, "", "Parsing polling xml failed ()"},
        // The answer is data: its percent signs are shown, not expanded.
        {"a broken document", false, "<state><server %s %d>", "Parsing polling xml failed (<state><server %s %d>)"},
        // A long answer is quoted at a readable length.
        {"a megabyte that is no document", false, std::string(1 << 20, 'x'),
         "Parsing polling xml failed (" + std::string(400, 'x') + " \u2026 (1048176 more characters))"},
    };
    for (const PollFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out healthy, so that initialise succeeds and the failure comes while polling is
        // already running.
        FakeServicePeer instance(answers({{"CONFIG_READ_STRING,/General/Language,EN-US", "EN-US"},
                                          {"GET CLIENT STATE", oneHub}}));
        ASSERT_TRUE(instance.ready());
        IPCClient::setChannelPaths("", "", wxString::FromUTF8(instance.directory()));
        TestFrontEnd frontEnd;
        ASSERT_TRUE(frontEnd.initialise());
        // The first poll has to be seen before the instance is changed; otherwise the failure
        // could fall into the start-up.
        ASSERT_TRUE(instance.waitFor([](const std::vector<std::string>& r) {
            return std::find(r.begin(), r.end(), "GET CLIENT STATE") != r.end();
        }));
        if (c.instanceEnds)
            instance.stop();
        else
            instance.setAnswerer(answers({{"GET CLIENT STATE", c.answer}}));
        // The failure is noticed on the poll thread, but the message and the exit need the event
        // loop, so the test pumps until the exit is done.
        ASSERT_TRUE(testutil::pumpUntil([&] { return frontEnd.hasExited(); }, 30000));
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        EXPECT_EQ(frontEnd.messages[0].text, c.message);
        EXPECT_EQ(frontEnd.messages[0].style, wxOK | wxICON_ERROR);
        // The exit goes through its steps once: stop the controller, delete it, end the process,
        // with polling over as well.
        EXPECT_EQ(frontEnd.controllerLog.stops, 1);
        EXPECT_EQ(frontEnd.controllerLog.deletions, 1);
        EXPECT_EQ(frontEnd.processEnds, 1);
        EXPECT_FALSE(frontEnd.isPolling());
        // Gives a repeated message or a second exit the time to show up before the count is
        // checked again.
        testutil::pumpFor(100);
        EXPECT_EQ(frontEnd.messages.size(), 1u);
    }
}

// A service that is gone or stalled past the socket's time-out: once one
// exchange has failed, every later one fails at once with that error, so
// that a stalled service costs one time-out and not one per request (the
// root menu reads four settings), and one message is shown.
TEST_F(RunningFrontEndTest, AfterAFailedExchangeEveryRequestFailsAtOnceAndOneMessageIsShown) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // Makes sure that the front end has had a working connection before it is taken away.
    ASSERT_TRUE(peer.waitFor([](const std::vector<std::string>& r) {
        return std::find(r.begin(), r.end(), "GET CLIENT STATE") != r.end();
    }));
    peer.stop();
    // Either this request or a poll may be the first to fail. In both cases the result is false in
    // spite of the default true, and the service is marked as lost.
    EXPECT_FALSE(frontEnd.configGetBool("/General/AutoFind", true));
    EXPECT_TRUE(frontEnd.hasLostService());
    // Another instance answers now: it is not asked any more.
    FakeServicePeer other(answers({}));
    ASSERT_TRUE(other.ready());
    // The path now leads to an instance that would answer, so requests that still fail show that
    // they were not sent at all.
    IPCClient::setChannelPaths("", "", wxString::FromUTF8(other.directory()));
    for (const char* request : {"CONFIG_READ_BOOL,/General/AutoFind,1", "CONFIG_READ_BOOL,/General/AutoMinimize,0",
                                "CONFIG_READ_BOOL,/AutoShare/All,0", "CONFIG_READ_BOOL,/General/AlwaysOnTop,0"}) {
        wxString reply, error;
        // Each refused request still has to give an error text, as callers may show it.
        EXPECT_FALSE(frontEnd.exchange(request, reply, error));
        EXPECT_FALSE(error.empty());
    }
    ASSERT_TRUE(testutil::pumpUntil([&] { return frontEnd.hasExited(); }, 30000));
    // Leaves time for a second message and for late requests to the other instance.
    testutil::pumpFor(200);
    EXPECT_TRUE(other.requests().empty());
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    // Although a settings request may have failed first, the report is the one about polling. Only
    // its beginning is compared, because the rest is the error text of the failed exchange.
    EXPECT_EQ(frontEnd.messages[0].text.rfind("Polling service failed (", 0), 0u) << frontEnd.messages[0].text;
}

TEST_F(RunningFrontEndTest, TheExitAsksNothingTellsTheInstanceNothingAndUnbinds) {
    TestFrontEnd frontEnd;
    ASSERT_TRUE(frontEnd.initialise());
    // The front end leaves through the same event as a desktop instance, but without a question to
    // the user.
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(true));
    ASSERT_TRUE(testutil::pumpUntil([&] { return frontEnd.hasExited(); }, 30000));
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(frontEnd.controllerLog.stops, 1);
    EXPECT_EQ(frontEnd.controllerLog.deletions, 1);
    // The pointer is cleared along with the deletion, so later code cannot reach the deleted
    // controller through it.
    EXPECT_EQ(frontEnd.controller, nullptr);
    EXPECT_EQ(frontEnd.processEnds, 1);
    EXPECT_FALSE(frontEnd.isPolling());
    // Polls are counted here too, so an unchanged number further down proves that the poll thread
    // has ended.
    const size_t after = peer.requests().size();
    // Unbound: the user's actions no longer travel, and nothing polls.
    AppEventBus::post(APP_EVENT_TOGGLE_AUTO_FIND);
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    testutil::pumpFor(200);
    EXPECT_EQ(peer.requests().size(), after);
    // The second exit request found no handler, so the process end was not asked for again.
    EXPECT_EQ(frontEnd.processEnds, 1);
    const std::vector<std::string> expected = {"CONFIG_READ_STRING,/General/Language,EN-US",
                                               "CONFIG_READ_BOOL,/General/QualifyByName,1",
                                               "CONFIG_READ_BOOL,/General/QualifyByInterface,0"};
    // Just the three start-up reads are left: the exit itself sent no command, and the service
    // goes on running without its front end.
    EXPECT_EQ(requestsOtherThanPolls(), expected);
}

} // namespace
