// Value semantics of the payload records and their ride through wxAny.
#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"
#include "foundation/EncryptedRequest.h"
#include "foundation/GetPasswordPayload.h"
#include "foundation/GetTimeInUseAckPayload.h"
#include "foundation/LogItemEvent.h"
#include "foundation/LookupStateChangePayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RemoteExecResponse.h"
#include "foundation/StartServerAdminPayload.h"
#include "foundation/ToggleAutoUsePayload.h"

#include <gtest/gtest.h>

#include <wx/event.h>

#include <memory>
#include <numeric>

namespace {

// Checks that payload records behave as plain values when they are copied directly or carried
// inside a wxThreadEvent. The copy tests fill a record, duplicate it, then change or destroy one
// side and read the other, so a shared buffer would show. No event is posted or dispatched; events
// serve only as containers. The bytes count up from 1 and wrap to 0 after 255, which makes a lost
// or shifted byte visible.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(1));
    return v;
}

// Default construction must set the numbers, flags and byte arrays itself, since built-in members
// without an initialiser would hold indeterminate values.
TEST(PayloadRecords, DefaultsAreZeroEmptyAndNull) {
    DeviceEvent d;
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.address, 0u);
    EXPECT_TRUE(d.vendor.empty());
    EXPECT_FALSE(d.hideClientInfo);
    for (uint8_t b : d.boundConnectionIp6)
        EXPECT_EQ(b, 0);
    ConnectionEvent c;
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.port, 0);
    for (uint8_t b : c.uuid)
        EXPECT_EQ(b, 0);
    LookupStateChangePayload l;
    EXPECT_EQ(l.transport, nullptr);
    EXPECT_EQ(l.source, nullptr);
    GetPasswordPayload g;
    EXPECT_EQ(g.request, nullptr);
    EXPECT_EQ(StartServerAdminPayload().size(), 0u);
}

// A record that owns a buffer copies it: the copy stays readable and
// unchanged after the source is gone, and the two buffers are distinct.
TEST(PayloadRecords, OwnedBuffersAreCopiedDeeply) {
    // 300 bytes take the sequence past its wrap: index 254 holds 255, index 255 holds 0 and index
    // 299 holds 44.
    const std::vector<uint8_t> bytes = pattern(300);
    auto source = std::make_unique<StartServerAdminPayload>(bytes.data(), bytes.size(), 7, "Office");
    StartServerAdminPayload copy(*source);
    StartServerAdminPayload assigned;
    assigned = *source;
    // The addresses must be compared while the source still exists.
    EXPECT_NE(copy.data.data(), source->data.data());
    EXPECT_NE(assigned.data.data(), source->data.data());
    // With a shared buffer this write would turn the first byte of both copies from 1 into 0xEE.
    source->data[0] = 0xEE;
    source.reset();
    EXPECT_EQ(copy.data, bytes);
    EXPECT_EQ(copy.size(), 300u);
    EXPECT_EQ(copy.connectionId, 7);
    EXPECT_EQ(copy.serverName, "Office");
    EXPECT_EQ(assigned.data, bytes);

    EncryptedRequest e(bytes.data(), 5, 3);
    EncryptedRequest e2 = e;
    e.data.assign(5, 0);
    EXPECT_EQ(e2.data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
    EXPECT_EQ(e2.connectionId, 3);

    // A null pointer with a length of 10 must give an empty record, not a read of ten bytes.
    RemoteExecResponse r(nullptr, 10);
    EXPECT_EQ(r.size(), 0u);
}

// Records travel in the event's wxAny: the event holds its own copy, and
// every handler takes out a copy of its own.
TEST(PayloadRecords, PayloadsTravelInThreadEventsByValue) {
    const std::vector<uint8_t> bytes = pattern(64);
    wxThreadEvent event(wxEVT_THREAD, 66);
    {
        StartServerAdminPayload p(bytes, 9, "srv");
        event.SetPayload(p);
        // Changes the local record after it was stored; the event must still hold 1 to 64.
        p.data.assign(64, 0);
    }
    std::unique_ptr<wxEvent> clone(event.Clone());
    StartServerAdminPayload a = event.GetPayload<StartServerAdminPayload>();
    // Changes only the handler's copy, from 2 to 0. The clone and a second read of the event must
    // still give 2 here.
    a.data[1] = 0;
    StartServerAdminPayload b = static_cast<wxThreadEvent*>(clone.get())->GetPayload<StartServerAdminPayload>();
    EXPECT_EQ(b.data, bytes);
    EXPECT_EQ(event.GetPayload<StartServerAdminPayload>().data, bytes);

    DeviceEvent d;
    d.product = "Stick";
    d.state = 3;
    d.connectionUUID[15] = 0x42;
    wxThreadEvent e2(wxEVT_THREAD, 15);
    e2.SetPayload(d);
    const DeviceEvent back = e2.GetPayload<DeviceEvent>();
    EXPECT_EQ(back.product, "Stick");
    EXPECT_EQ(back.state, 3);
    EXPECT_EQ(back.connectionUUID[15], 0x42);
}

TEST(PayloadRecords, TimeInUseKeepsAllSixtyFourBits) {
    // The high word is 3 and the low word has its top bit set, so both a cut to 32 bits and a sign
    // extension from 32 bits would change the value.
    const uint64_t seconds = (uint64_t(3) << 32) | 0x89ABCDEFu;
    GetTimeInUseAckPayload p(1, 2, seconds);
    wxThreadEvent e(wxEVT_THREAD, 108);
    e.SetPayload(p);
    EXPECT_EQ(e.GetPayload<GetTimeInUseAckPayload>().secondsInUse, seconds);
}

TEST(PayloadRecords, LogItemCopiesTheRecordInformationWhole) {
    wxLogRecordInfo info("file.cpp", 42, "func", "comp");
    info.StoreValue("key", wxString("value"));
    info.StoreValue("num", 17);
    LogItemEvent item(wxLOG_Warning, "message", info);
    LogItemEvent copy;
    {
        LogItemEvent temp(item);
        // Copy construction and assignment are both covered, and temp is gone before the checks,
        // so copy must hold its own stored values.
        copy = temp;
    }
    wxString value;
    wxUIntPtr num = 0;
    EXPECT_EQ(copy.level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(copy.message, "message");
    EXPECT_EQ(copy.info.line, 42);
    EXPECT_STREQ(copy.info.filename, "file.cpp");
    EXPECT_TRUE(copy.info.GetStrValue("key", &value));
    EXPECT_EQ(value, "value");
    EXPECT_TRUE(copy.info.GetNumValue("num", &num));
    EXPECT_EQ(num, 17u);
}

} // namespace
