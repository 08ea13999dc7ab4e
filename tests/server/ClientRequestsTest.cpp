// Client-to-server requests: every request event becomes exactly the
// message the hub expects, byte for byte, on the connection it names and on
// no other; the five requests that are answered completely stop there; the
// device password travels only as the MD5 digest that md5sum gives for the
// same text.

#include "HubLinkKit.h"

#include "HubRequests.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/MessageBoxEvent.h"
#include "foundation/PortPowerControlPayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerByHostnamePortEvent.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleOndrelPayload.h"
#include "harness/EventRecorder.h"
#include "server/ProtocolHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

using linktest::HubLink;
using linktest::md5sum;
using testutil::EventRecorder;

namespace {

// What a client sends of its own accord besides requests.
bool isRequest(const HubMessage& m) {
    // Filtering by exclusion makes a message of an unexpected type count as a request, so it
    // upsets the totals in the tests instead of going unnoticed.
    return m.type() != HUB_PING && m.type() != HUB_TIME_ACK && m.type() != HUB_CLIENT_LOGIN &&
           m.type() != HUB_DEVICE_LIST_REQUEST;
}

// Returns copies in the order the hub reports its messages. The tests rely on that order when they
// index the result or take its last element.
std::vector<HubMessage> requestsOf(SimHub& hub) {
    std::vector<HubMessage> found;
    for (const HubMessage& m : hub.received())
        if (isRequest(m))
            found.push_back(m);
    return found;
}

// Waits until the hub has n requests.
bool waitForRequests(SimHub& hub, size_t n) {
    // The condition is met by n or more requests, so a surplus does not fail here. Callers that
    // care about an exact number compare the size afterwards.
    return testutil::pumpUntil([&] { return requestsOf(hub).size() >= n; }, 20000);
}

SimHubOptions hubOptions(const std::string& serial, const std::string& hostname, uint8_t major, uint8_t minor,
                         uint8_t revision) {
    // The serial and the host name are what some events use to pick a connection, and the version
    // decides whether ignore requests may be sent. Clearing the devices leaves the hub without
    // any, whatever the defaults hold.
    SimHubOptions o;
    o.devices.clear();
    o.serverSerial = serial;
    o.hostname = hostname;
    o.major = major;
    o.minor = minor;
    o.revision = revision;
    return o;
}

std::string utf8(const wxString& s) {
    // The named buffer keeps the converted bytes valid until the string has copied them. The
    // length is that of the UTF-8 bytes, not of the characters.
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// One request: the event that asks for it and what the hub must receive
// (nothing when expected is empty).
struct RequestCase {
    const char* what;
    // May post several events. Test data is captured by value.
    std::function<void()> post;
    // In the order the hub must receive them.
    std::vector<HubMessage> expected;
};

// One link serves the whole table. Before each case the same events are posted for connections
// that do not exist, then the case's own, and the first hub's running total of requests must grow
// by exactly the number expected.
TEST(ClientRequests, EachRequestEventBuildsItsMessageOnItsConnectionOnly) {
    // Bound before the protocol handlers, so it runs after them and sees
    // only the events they let continue.
    EventRecorder seen({APP_EVENT_PERFORM_USE_DEVICE, APP_EVENT_REMOVE_IGNORED_DEVICE,
                        APP_EVENT_LIST_REVERSE_CLIENTS, APP_EVENT_GET_IGNORE_LIST, APP_EVENT_GET_TIME_IN_USE,
                        APP_EVENT_USE_DEVICE_WITH_PASSWORD});
    // Connection ids count from 1 in the order of this list: hub(0) is connection 1 with serial
    // SER-A, hub(1) is connection 2. Version 6.2.0 is high enough for the ignore requests, which
    // need 2.4.3.
    HubLink link({hubOptions("SER-A", "simhub", 6, 2, 0), hubOptions("SER-B", "other", 6, 2, 0)});
    ASSERT_TRUE(link.ok());
    const int port = link.hub(0).port();
    // The zero bytes at the start and in the middle, and the bytes above 0x7F, would expose code
    // that treats the data as text or stops at a terminator.
    const std::vector<uint8_t> cipher = {0x00, 0x9C, 0xFF, 0x10, 0x00, 0x42};
    const wxString longNick(wxUniChar(0xE4), 40);  // 80 UTF-8 bytes
    const std::string serial200(200, 's');
    // The placeholder must reach the hub as typed: the expected message is built from this same
    // text.
    const wxString greeting = wxString::FromUTF8(u8"Grüße, $ADDRESS$");

    const RequestCase cases[] = {
        {"use", [] { AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(7, 1)); },
         {HubRequests::useDevice(7)}},
        {"stop using",
         [] { AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(0x80000001u, 1)); },
         {HubRequests::stopUsingDevice(0x80000001u)}},
        {"rename by serial", [] { AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload("SER-A", "abc")); },
         {HubRequests::renameServer("abc")}},
        {"rename, serial in another letter case",
         [] { AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload("ser-a", "abc")); },
         {}},
        {"rename by host name and port",
         [port] {
             // Host names match in any letter case (the hub calls itself "simhub"), unlike the
             // serial in the case before, where "ser-a" finds nothing.
             AppEventBus::post(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT,
                               RenameServerByHostnamePortEvent("SIMHUB", port, wxString::FromUTF8(u8"Nörd")));
         },
         {HubRequests::renameServer(u8"Nörd")}},
        {"rename by peer address and port",
         [port] {
             AppEventBus::post(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT,
                               RenameServerByHostnamePortEvent("127.0.0.1", port, "x"));
         },
         {HubRequests::renameServer("x")}},
        {"rename by host name, other port",
         [port] {
             // Host name and port must both match. Should the second hub happen to listen on port
             // + 1, its name "other" still rules it out.
             AppEventBus::post(APP_EVENT_RENAME_SERVER_BY_HOSTNAME_PORT,
                               RenameServerByHostnamePortEvent("simhub", port + 1, "y"));
         },
         {}},
        {"nickname cut to 63 bytes inside a character, with serial",
         [longNick] {
             // Each of the 40 characters takes two bytes, so 63 bytes hold 31 whole characters (62
             // bytes) and the first byte of the 32nd. The cut is made by bytes and the half
             // character is sent as it is.
             AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME,
                               SetDeviceNicknamePayload(0x0A0B0C0D, 1, 0x1234, 0xABCD, "SN-9", longNick));
         },
         {HubRequests::setDeviceNickname(0x1234, 0xABCD, 0x0A0B0C0D, utf8(longNick).substr(0, 63), "SN-9")}},
        {"nickname with a long serial and none",
         [serial200] {
             // Of the 200 characters of the serial the message carries the first 127. The second
             // event shows that an empty nickname and an empty serial still make a request.
             AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME,
                               SetDeviceNicknamePayload(1, 1, 1, 2, serial200, "n"));
             AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME, SetDeviceNicknamePayload(1, 1, 1, 2, "", ""));
         },
         {HubRequests::setDeviceNickname(1, 2, 1, "n", serial200.substr(0, 127)),
          HubRequests::setDeviceNickname(1, 2, 1, "", "")}},
        {"custom event",
         [greeting] {
             AppEventBus::post(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT, AddressConnIdStringPayload(3, 1, greeting));
         },
         {HubRequests::customEvent(utf8(greeting))}},
        {"port power off and on",
         [] {
             AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(9, 1, false));
             AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(9, 1, true));
         },
         {HubRequests::powerPort(9, false), HubRequests::powerPort(9, true)}},
        {"administration package", [] { AppEventBus::postConnectionId(APP_EVENT_CONFIGURE_SERVER, 1); },
         {HubRequests::serverAdminRequest()}},
        {"remote execution",
         [cipher] { AppEventBus::post(APP_EVENT_REMOTE_EXEC_REQUEST, EncryptedRequest(cipher, 1)); },
         {HubRequests::remoteExec(cipher)}},
        {"administrator password",
         [cipher] { AppEventBus::post(APP_EVENT_SET_ADMIN_PASSWORD, EncryptedRequest(cipher, 1)); },
         {HubRequests::setAdminPassword(cipher)}},
        {"ignore by serial, any, and a serial longer than the field",
         [serial200] {
             AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE,
                               IgnoreDevicePayload(0x0781, 0x5567, 1, "0123456789", true));
             // With the flag false the serial "x" is dropped, so the expected message has an empty
             // one.
             AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(0x0781, 0x5567, 1, "x", false));
             // Unlike the nickname case, the expected message is built from all 200 characters,
             // with no cut made here.
             AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(1, 2, 1, serial200, true));
         },
         {HubRequests::ignoreDevice(0x0781, 0x5567, true, "0123456789"),
          HubRequests::ignoreDevice(0x0781, 0x5567, false, ""), HubRequests::ignoreDevice(1, 2, true, serial200)}},
        {"reverse clients",
         [] {
             AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-A", "10.0.0.5", 17600));
             AppEventBus::post(APP_EVENT_REMOVE_REVERSE_CLIENT, ReversePayload("SER-A", "host.lan", 1));
             AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload("SER-A"));
         },
         {HubRequests::addReverseClient("10.0.0.5:17600"), HubRequests::removeReverseClient("host.lan:1"),
          HubRequests::listReverseClients()}},
        {"ignore list",
         [] {
             AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 1, ""));
             AppEventBus::post(APP_EVENT_REMOVE_IGNORED_DEVICE, AddressConnIdStringPayload(0, 1, "0781:5567"));
         },
         {HubRequests::getIgnoreList(), HubRequests::unignoreDevice("0781:5567")}},
        {"time in use", [] { AppEventBus::post(APP_EVENT_GET_TIME_IN_USE, AddressConnIdStringPayload(12, 1, "")); },
         {HubRequests::getTimeInUse(12)}},
        {"Ondrel on and off",
         [] {
             AppEventBus::post(APP_EVENT_TOGGLE_ONDREL, ToggleOndrelPayload(true, "SER-A"));
             AppEventBus::post(APP_EVENT_TOGGLE_ONDREL, ToggleOndrelPayload(false, "SER-A"));
         },
         {HubRequests::toggleOndrel(true), HubRequests::toggleOndrel(false)}},
        {"claim and release a port",
         [] {
             AppEventBus::post(APP_EVENT_CLAIM_PORT, QualifiedAddressPayload(3, 1));
             AppEventBus::post(APP_EVENT_RELEASE_PORT, QualifiedAddressPayload(3, 1));
         },
         {HubRequests::claimPort(3), HubRequests::releasePort(3)}},
        {"device password",
         [] { AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(5, 1, "secret")); },
         {HubRequests::devicePassword(5, md5sum("secret"), "")}},
    };

    // The same requests for connections that do not exist: nobody sends.
    const auto strangers = [] {
        // Id 9 and serial SER-Z belong to no connection. The list holds exactly one event of each
        // type the recorder watches, and the counts at the end of the test depend on that: adding
        // a second one here changes them.
        AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(7, 9));
        AppEventBus::post(APP_EVENT_PERFORM_STOP_USING_DEVICE, QualifiedAddressPayload(7, 9));
        AppEventBus::post(APP_EVENT_RENAME_SERVER, RenameServerPayload("SER-Z", "abc"));
        AppEventBus::post(APP_EVENT_SET_DEVICE_NICKNAME, SetDeviceNicknamePayload(1, 9, 1, 2, "", "n"));
        AppEventBus::post(APP_EVENT_SEND_CUSTOM_DEVICE_EVENT, AddressConnIdStringPayload(3, 9, "x"));
        AppEventBus::post(APP_EVENT_SET_PORT_POWER, PortPowerControlPayload(9, 9, true));
        AppEventBus::postConnectionId(APP_EVENT_CONFIGURE_SERVER, 9);
        AppEventBus::post(APP_EVENT_REMOTE_EXEC_REQUEST, EncryptedRequest(std::vector<uint8_t>{1}, 9));
        AppEventBus::post(APP_EVENT_SET_ADMIN_PASSWORD, EncryptedRequest(std::vector<uint8_t>{1}, 9));
        AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(1, 2, 9, "", false));
        AppEventBus::post(APP_EVENT_ADD_REVERSE_CLIENT, ReversePayload("SER-Z", "h", 1));
        AppEventBus::post(APP_EVENT_REMOVE_REVERSE_CLIENT, ReversePayload("SER-Z", "h", 1));
        AppEventBus::post(APP_EVENT_REMOVE_IGNORED_DEVICE, AddressConnIdStringPayload(0, 9, "x"));
        AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS, StringPayload("SER-Z"));
        AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 9, ""));
        AppEventBus::post(APP_EVENT_GET_TIME_IN_USE, AddressConnIdStringPayload(1, 9, ""));
        AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD, AddressConnIdStringPayload(1, 9, "pw"));
        AppEventBus::post(APP_EVENT_TOGGLE_ONDREL, ToggleOndrelPayload(true, "SER-Z"));
        AppEventBus::post(APP_EVENT_CLAIM_PORT, QualifiedAddressPayload(3, 9));
        AppEventBus::post(APP_EVENT_RELEASE_PORT, QualifiedAddressPayload(3, 9));
    };

    // Counting starts from zero here, after the connections are up, for both hubs and for the
    // recorder.
    link.hub(0).clearReceived();
    link.hub(1).clearReceived();
    seen.clear();
    // Requests expected so far over all cases. The hub is not cleared between cases, so a message
    // that arrives late is still counted in a later one.
    size_t total = 0;
    for (const RequestCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Posted before the case's own events, so that a request wrongly sent for a stranger would
        // come ahead of the expected one and spoil the count or the comparison.
        strangers();
        k.post();
        total += k.expected.size();
        // For a case that expects nothing the total has not grown, so this returns at once; a
        // stray request may then show up only in a later case or in the check after the loop.
        ASSERT_TRUE(waitForRequests(link.hub(0), total));
        const auto got = requestsOf(link.hub(0));
        // Must stop the test on a mismatch, because the indexing below relies on this size.
        ASSERT_EQ(got.size(), total);
        for (size_t i = 0; i < k.expected.size(); ++i) {
            // The case's messages are the last ones received. For the port power case total is 11
            // and two are expected, so i = 0 and 1 read entries 9 and 10.
            const HubMessage& g = got[total - k.expected.size() + i];
            EXPECT_EQ(g.bytes, k.expected[i].bytes) << HubRequests::difference(k.expected[i], g);
        }
    }
    // A last request, so that everything before it has surely been handled.
    AppEventBus::post(APP_EVENT_PERFORM_USE_DEVICE, QualifiedAddressPayload(99, 1));
    ASSERT_TRUE(waitForRequests(link.hub(0), total + 1));
    // The cases add up to 28 requests and the closing one makes 29. Anything more was sent for a
    // stranger or sent twice.
    EXPECT_EQ(requestsOf(link.hub(0)).size(), total + 1);
    EXPECT_TRUE(requestsOf(link.hub(1)).empty());

    // Events that named no handler's connection went on to the recorder;
    // of those that named connection 1, only the always-passing ones did.
    EXPECT_EQ(seen.count(APP_EVENT_PERFORM_USE_DEVICE), std::size(cases) + 2);
    // The recorder sees one stranger per case, 21 in all. The use-device count above is two
    // higher, 23, because the "use" case and the closing request for device 99 are also passed on
    // after being sent. This event and the four below stop at the handler that answers them, so
    // the cases that post them for connection 1 add nothing.
    EXPECT_EQ(seen.count(APP_EVENT_REMOVE_IGNORED_DEVICE), std::size(cases));
    EXPECT_EQ(seen.count(APP_EVENT_LIST_REVERSE_CLIENTS), std::size(cases));
    EXPECT_EQ(seen.count(APP_EVENT_GET_IGNORE_LIST), std::size(cases));
    EXPECT_EQ(seen.count(APP_EVENT_GET_TIME_IN_USE), std::size(cases));
    EXPECT_EQ(seen.count(APP_EVENT_USE_DEVICE_WITH_PASSWORD), std::size(cases));

    // The second connection's request reaches only the second hub.
    AppEventBus::post(APP_EVENT_GET_IGNORE_LIST, AddressConnIdStringPayload(0, 2, ""));
    AppEventBus::postConnectionId(APP_EVENT_CONFIGURE_SERVER, 2);
    // Both must have arrived before the entries are indexed below.
    ASSERT_TRUE(waitForRequests(link.hub(1), 2));
    const auto second = requestsOf(link.hub(1));
    EXPECT_EQ(second[0].bytes, HubRequests::getIgnoreList().bytes);
    EXPECT_EQ(second[1].bytes, HubRequests::serverAdminRequest().bytes);
    // Still the earlier total: neither request for connection 2 reached the first hub.
    EXPECT_EQ(requestsOf(link.hub(0)).size(), total + 1);
}

TEST(ClientRequests, IgnoreRequestsNeedServerVersion243) {
    struct Version {
        uint8_t major, minor, revision;
        bool sends;
    };
    // The rows lie on both sides of 2.4.3 and need the fields compared in order of weight.
    // Checking each field by itself would refuse 2.5.0 for its revision 0 and 3.0.0 for its minor
    // 0; 1.9.9 must be refused although its minor and revision are larger.
    const Version versions[] = {{2, 4, 2, false}, {2, 4, 3, true}, {2, 5, 0, true}, {3, 0, 0, true}, {1, 9, 9, false}};
    // One hub per version, all in one link. Taking the serial from the current size gives SER-0 to
    // SER-4, so no two hubs share one.
    std::vector<SimHubOptions> options;
    for (const Version& v : versions)
        options.push_back(hubOptions("SER-" + std::to_string(options.size()), "h", v.major, v.minor, v.revision));
    EventRecorder boxes({APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX});
    HubLink link(options);
    ASSERT_TRUE(link.ok());
    for (size_t i = 0; i < std::size(versions); ++i) {
        SCOPED_TRACE(i);
        link.hub(i).clearReceived();
        // Emptied for each version, so that the box of a refused one is not counted for the next.
        boxes.clear();
        // Hub i is connection i + 1.
        AppEventBus::post(APP_EVENT_PERFORM_IGNORE_DEVICE, IgnoreDevicePayload(1, 2, uint16_t(i + 1), "", false));
        // A request behind it shows when it has been handled.
        AppEventBus::post(APP_EVENT_CLAIM_PORT, QualifiedAddressPayload(1, uint16_t(i + 1)));
        // Events are handled in the order they were posted, so once the claim has arrived the
        // ignore request has either been sent ahead of it or been refused.
        ASSERT_TRUE(testutil::pumpUntil(
            [&] { return !link.hub(i).receivedOfType(HUB_CLAIM_PORT).empty(); }, 20000));
        // Gives a message box or a surplus message still under way the time to arrive before the
        // counts are taken.
        testutil::pumpFor(20);
        const auto got = requestsOf(link.hub(i));
        if (versions[i].sends) {
            // The ignore request and the claim behind it, in that order.
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].bytes, HubRequests::ignoreDevice(1, 2, false, "").bytes);
            EXPECT_EQ(boxes.count(), 0u);
        } else {
            // The claim alone: a refused ignore request sends nothing and shows one box instead.
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(boxes.count(), 1u);
            const MessageBoxEvent box = boxes.get(APP_EVENT_DISPLAY_COALESCABLE_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
            // The box names the version the hub reported. The casts are there because the fields
            // are uint8_t and %u takes an unsigned int.
            EXPECT_EQ(box.text, wxString::Format("Only supported with server version 2.4.3 or later.\n\n"
                                                 "This server is version %u.%u.%u",
                                                 unsigned(versions[i].major), unsigned(versions[i].minor),
                                                 unsigned(versions[i].revision)));
            EXPECT_EQ(box.style, 516);
        }
    }
}

// The digest in the password request equals what md5sum prints for the
// password's UTF-8 bytes; the user name, when the text has one before its
// first backslash, follows the digest.
TEST(ClientRequests, DevicePasswordDigestEqualsMd5sum) {
    HubLink link(hubOptions("SER-A", "simhub", 6, 2, 0));
    ASSERT_TRUE(link.ok());
    struct Case {
        std::string text;      // UTF-8, as typed
        std::string user;
        std::string password;  // what the digest covers
    };
    // Only the first backslash separates: in the second row the later one stays part of the
    // password. A leading backslash gives an empty user, the same as no backslash at all, and a
    // trailing one gives an empty password, whose digest is still sent.
    const Case cases[] = {
        {"secret", "", "secret"},
        {u8"alice\\pässwörd\\x", "alice", u8"pässwörd\\x"},
        {"\\rest", "", "rest"},
        {"", "", ""},
        {"bob\\", "bob", ""},
        {u8"Jürgen\\1", u8"Jürgen", "1"},
    };
    // md5sum of nothing, for the record: d41d8cd98f00b204e9800998ecf8427e.
    ASSERT_EQ(md5sum(""), "d41d8cd98f00b204e9800998ecf8427e");
    link.hub().clearReceived();
    size_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Covers the password part alone, without the user name or the separating backslash.
        const std::string digest = md5sum(k.password);
        ASSERT_EQ(digest.size(), 32u);
        AppEventBus::post(APP_EVENT_USE_DEVICE_WITH_PASSWORD,
                          AddressConnIdStringPayload(0x44, 1, wxString::FromUTF8(k.text.c_str())));
        // Exactly one request is due per row, the empty text included, so n counts rows and
        // requests alike.
        ASSERT_TRUE(waitForRequests(link.hub(), ++n));
        // The newest request is this row's, since the wait above saw the count reach n.
        const HubMessage got = requestsOf(link.hub()).back();
        const HubMessage expected = HubRequests::devicePassword(0x44, digest, k.user);
        EXPECT_EQ(got.bytes, expected.bytes) << HubRequests::difference(expected, got);
        // The message holds the 32 hex digits and the user name, with no separator or terminator
        // counted. The length is in bytes: "alice" gives 37, and "Jürgen", seven bytes in UTF-8,
        // gives 39.
        EXPECT_EQ(got.length(), 32u + k.user.size());
    }
}

} // namespace
