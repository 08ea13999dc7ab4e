// The one-element XML form of the serialisable payload records.
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/ConnectionLatencyStatisticPayload.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/PayloadXmlReader.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "foundation/ToggleOndrelPayload.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>

namespace {

// Checks how payload records are written as a single XML element by toXml and read back by
// fromXml. Exact texts pin the attribute order, escaping and number format; round trips then
// compare the fields of a second record with the first. The later tests feed hand-written XML to
// fix the reading rules: a readable element replaces the fields, with defaults for what is missing
// or malformed, while unreadable text returns false and changes nothing. Texts are compared as
// UTF-8 bytes, so the result does not depend on the width of wxString's characters.
std::string utf8(const wxString& s) {
    return std::string(s.utf8_str().data());
}

// A text with characters that the printer must escape and characters
// outside ASCII.
const wxString kAwkward = wxString::FromUTF8("a<b & \"c\" 'd' >e \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80, x");

TEST(PayloadXml, WorkedExampleByteForByte) {
    QualifiedAddressPayload p(3, 2);
    // The event id is an argument of toXml, not a field of the record, and comes out as the first
    // attribute. The newline at the end is part of the format.
    EXPECT_EQ(utf8(p.toXml(58)), "<QualifiedAddressPayload eventId=\"58\" address=\"3\" connectionId=\"2\"/>\n");
}

TEST(PayloadXml, EveryRecordWritesItsAttributesInOrder) {
    struct Case {
        // A callable hides the record's type, so unrelated record classes can share one table.
        std::function<wxString()> write;
        const char* expected;
    };
    // Numbers are written in decimal: 0x0781 becomes 1921 and 0x5567 becomes 21863. The latency
    // record writes no eventId although 93 is passed in. Attribute order need not follow the
    // constructor: ToggleOndrelPayload takes the flag first but writes serverSerial first.
    const Case cases[] = {
        {[] { return AddressConnIdStringPayload(4000000000u, 65535, "hello").toXml(2); },
         "<AddressConnIdStringPayload eventId=\"2\" address=\"4000000000\" connectionId=\"65535\" string=\"hello\"/>\n"},
        {[] { return ConnectionLatencyStatisticPayload(7, 12.5f, "Office").toXml(93); },
         "<ConnectionLatencyStatisticPayload connectionId=\"7\" latency=\"12.500000\" connectionName=\"Office\"/>\n"},
        {[] { return HostPortPayload("10.0.0.1", -5).toXml(21); },
         "<HostPortPayload eventId=\"21\" host=\"10.0.0.1\" port=\"-5\"/>\n"},
        {[] { return SetDeviceNicknamePayload(12, 3, 0x0781, 0x5567, "SER", "Stick").toXml(25); },
         "<SetDeviceNicknamePayload eventId=\"25\" address=\"12\" connectionId=\"3\" idVendor=\"1921\" idProduct=\"21863\" deviceSerial=\"SER\" nickname=\"Stick\"/>\n"},
        {[] { return ToggleAutoUsePayload("S1", "Office", "eth0", 21863, 1921, 12, 3, 3).toXml(51); },
         "<ToggleAutoUsePayload eventId=\"51\" serverSerial=\"S1\" serverName=\"Office\" serverInterfaceName=\"eth0\" idProduct=\"21863\" idVendor=\"1921\" address=\"12\" connectionId=\"3\" state=\"3\"/>\n"},
        {[] { return IgnoreDevicePayload(1, 2, 3, "X", true).toXml(73); },
         "<IgnoreDevicePayload eventId=\"73\" idVendor=\"1\" idProduct=\"2\" connectionId=\"3\" deviceSerial=\"X\" qualifyBySerial=\"true\"/>\n"},
        {[] { return StringPayload("abc").toXml(63); },
         "<StringPayload eventId=\"63\" string=\"abc\"/>\n"},
        {[] { return RenameServerPayload("S1", "New").toXml(18); },
         "<RenameServerPayload eventId=\"18\" serverSerial=\"S1\" serverName=\"New\"/>\n"},
        {[] { return ReversePayload("S1", "host", 17600).toXml(75); },
         "<ReversePayload eventId=\"75\" serverSerial=\"S1\" clientHost=\"host\" clientPort=\"17600\"/>\n"},
        {[] { return ToggleOndrelPayload(false, "S1").toXml(95); },
         "<ToggleOndrelPayload eventId=\"95\" serverSerial=\"S1\" on=\"false\"/>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8(c.write()), c.expected);
}

TEST(PayloadXml, FloatIsWrittenWithAFullStopWhateverTheLocale) {
    // A locale with a decimal comma must not change the text; the C locale is
    // restored afterwards. Machines without such a locale test the C form.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // The setting covers both directions: the writer must give 0.250000 and the reader must accept
    // that full stop while the locale expects a comma.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string text = utf8(ConnectionLatencyStatisticPayload(1, 0.25f, "").toXml(0));
    ConnectionLatencyStatisticPayload back;
    ASSERT_TRUE(back.fromXml(wxString::FromUTF8(text.c_str())));
    // The numeric locale belongs to the whole process, so later tests would run with the decimal
    // comma if it stayed set.
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_NE(text.find("latency=\"0.250000\""), std::string::npos) << text;
    EXPECT_FLOAT_EQ(back.latency, 0.25f);
}

TEST(PayloadXml, TextsAreEscapedAndSurviveARoundTrip) {
    StringPayload p(kAwkward);
    const std::string text = utf8(p.toXml(63));
    // The search starts at 1 to step over the element's own opening bracket at index 0; another
    // raw bracket could only come from an unescaped value.
    EXPECT_EQ(text.find('<', 1), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;e"), std::string::npos) << text;
    StringPayload back;
    // The parser must turn the five entities back into characters and keep the two-, three- and
    // four-byte UTF-8 characters whole.
    ASSERT_TRUE(back.fromXml(p.toXml(63)));
    EXPECT_EQ(back.string, kAwkward);
}

// Every serialisable record, filled with values away from the defaults
// (maximum widths, signs, non-ASCII texts), reads back equal.
TEST(PayloadXml, EveryRecordRoundTrips) {
    {
        AddressConnIdStringPayload a(0xFFFFFFFFu, 0xFFFF, kAwkward), b;
        ASSERT_TRUE(b.fromXml(a.toXml(84)));
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.connectionId, a.connectionId);
        EXPECT_EQ(b.string, a.string);
    }
    {
        // 1234.5 is exact in binary and needs one decimal, so the six written decimals lose
        // nothing.
        ConnectionLatencyStatisticPayload a(65535, 1234.5f, kAwkward), b;
        ASSERT_TRUE(b.fromXml(a.toXml(93)));
        EXPECT_EQ(b.connectionId, a.connectionId);
        EXPECT_FLOAT_EQ(b.latency, a.latency);
        EXPECT_EQ(b.connectionName, a.connectionName);
    }
    {
        // The smallest 32-bit int is built by subtraction because 2147483648 does not fit an int
        // before the minus sign is applied.
        HostPortPayload a(kAwkward, -2147483647 - 1), b;
        ASSERT_TRUE(b.fromXml(a.toXml(22)));
        EXPECT_EQ(b.host, a.host);
        EXPECT_EQ(b.port, a.port);
    }
    {
        // 40000 and 0x8000 lie above 32767, so they exercise the upper half of the 16-bit range.
        SetDeviceNicknamePayload a(123456789, 40000, 0xFFFF, 0x8000, kAwkward, "nick \xC3\xA9"), b;
        ASSERT_TRUE(b.fromXml(a.toXml(25)));
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.connectionId, a.connectionId);
        EXPECT_EQ(b.idVendor, a.idVendor);
        EXPECT_EQ(b.idProduct, a.idProduct);
        EXPECT_EQ(b.deviceSerial, a.deviceSerial);
        EXPECT_EQ(b.nickname, a.nickname);
    }
    {
        // This constructor takes idProduct before idVendor, the reverse of
        // SetDeviceNicknamePayload. The values differ, so swapped attributes would fail.
        ToggleAutoUsePayload a("ser", kAwkward, "eth0|x", 0xFFFF, 1, 0xFFFFFFFFu, 9, 255), b;
        ASSERT_TRUE(b.fromXml(a.toXml(50)));
        EXPECT_EQ(b.serverSerial, a.serverSerial);
        EXPECT_EQ(b.serverName, a.serverName);
        EXPECT_EQ(b.serverInterfaceName, a.serverInterfaceName);
        EXPECT_EQ(b.idProduct, a.idProduct);
        EXPECT_EQ(b.idVendor, a.idVendor);
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.connectionId, a.connectionId);
        EXPECT_EQ(b.state, a.state);
    }
    {
        // The flag is true because false is also what a missing attribute gives; a round trip with
        // false could pass without the flag being read.
        IgnoreDevicePayload a(0xFFFF, 2, 65535, kAwkward, true), b;
        ASSERT_TRUE(b.fromXml(a.toXml(74)));
        EXPECT_EQ(b.idVendor, a.idVendor);
        EXPECT_EQ(b.idProduct, a.idProduct);
        EXPECT_EQ(b.connectionId, a.connectionId);
        EXPECT_EQ(b.deviceSerial, a.deviceSerial);
        EXPECT_TRUE(b.qualifyBySerial);
    }
    {
        QualifiedAddressPayload a(0xFFFFFFFFu, 65535), b;
        ASSERT_TRUE(b.fromXml(a.toXml(58)));
        EXPECT_EQ(b.address, a.address);
        EXPECT_EQ(b.connectionId, a.connectionId);
    }
    {
        RenameServerPayload a(kAwkward, "new name"), b;
        ASSERT_TRUE(b.fromXml(a.toXml(18)));
        EXPECT_EQ(b.serverSerial, a.serverSerial);
        EXPECT_EQ(b.serverName, a.serverName);
    }
    {
        ReversePayload a("S", kAwkward, 0xFFFFFFFFu), b;
        ASSERT_TRUE(b.fromXml(a.toXml(76)));
        EXPECT_EQ(b.serverSerial, a.serverSerial);
        EXPECT_EQ(b.clientHost, a.clientHost);
        // The port is read back the way every number except the address is,
        // with strtol, and cut to 32 bits.
        EXPECT_EQ(b.clientPort, a.clientPort);
    }
    {
        ToggleOndrelPayload a(true, kAwkward), b;
        ASSERT_TRUE(b.fromXml(a.toXml(95)));
        EXPECT_TRUE(b.on);
        EXPECT_EQ(b.serverSerial, a.serverSerial);
    }
}

// A malformed number does not make fromXml fail: it returns true in every case here, and only the
// field shows what was accepted.
TEST(PayloadXml, NumbersAreReadByTheirRules) {
    struct Case {
        const char* connectionId;
        const char* address;
        uint16_t expectedConnectionId;
        uint32_t expectedAddress;
    };
    // connectionId takes the leading decimal number and keeps its low 16 bits: 70000 - 65536 =
    // 4464, and -1 becomes 65535. "0x10" gives 0 because reading stops at the x. The address is
    // stricter: a sign, trailing letters or an empty text give 0, and 4294967295 is the largest
    // value accepted.
    const Case cases[] = {
        {"70000", "5", 4464, 5},          // cut to 16 bits
        {"12abc", "12abc", 12, 0},        // leading number; the address must be whole
        {"  -1", "-1", 65535, 0},         // strtol allows blanks and a sign
        {"+7", "+7", 7, 0},
        {"abc", "", 0, 0},
        {"", "4294967296", 0, 0},         // an address beyond 32 bits is no address
        {"0x10", "4294967295", 0, 4294967295u},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that a rejected number is stored as 0 and does not leave the old
        // value in place.
        QualifiedAddressPayload p(99, 99);
        // The address is formatted first, the reverse of the member order in Case.
        const wxString xml = wxString::Format("<QualifiedAddressPayload eventId=\"58\" address=\"%s\" connectionId=\"%s\"/>",
                                              c.address, c.connectionId);
        ASSERT_TRUE(p.fromXml(xml)) << xml;
        EXPECT_EQ(p.connectionId, c.expectedConnectionId) << xml;
        EXPECT_EQ(p.address, c.expectedAddress) << xml;
    }
}

TEST(PayloadXml, MissingAttributesAndOtherValuesGiveDefaults) {
    // The fields start away from their defaults, so the zeros below prove that a missing attribute
    // resets its field.
    IgnoreDevicePayload p(1, 2, 3, "old", true);
    // Flags match the exact text "true": "TRUE" reads as false, and so does "1" below. An unknown
    // attribute is passed over without an error.
    ASSERT_TRUE(p.fromXml("<IgnoreDevicePayload qualifyBySerial=\"TRUE\" unknown=\"1\"/>"));
    EXPECT_EQ(p.idVendor, 0);
    EXPECT_EQ(p.idProduct, 0);
    EXPECT_EQ(p.connectionId, 0);
    EXPECT_TRUE(p.deviceSerial.empty());
    EXPECT_FALSE(p.qualifyBySerial);

    ToggleOndrelPayload o(true, "x");
    ASSERT_TRUE(o.fromXml("<ToggleOndrelPayload on=\"1\"/>"));
    EXPECT_FALSE(o.on);

    ConnectionLatencyStatisticPayload l(1, 5.0f, "x");
    // Unlike connectionId, a float must be a number as a whole: "3.5ms" gives 0 rather than 3.5,
    // and the old 5.0 is lost as well.
    ASSERT_TRUE(l.fromXml("<ConnectionLatencyStatisticPayload latency=\"3.5ms\"/>"));
    EXPECT_EQ(l.latency, 0.0f);
}

TEST(PayloadXml, AnyElementNameIsReadAndEventIdIsIgnored) {
    QualifiedAddressPayload p(5, 5);
    // The element comes from another record type and has neither address nor connectionId, so the
    // read succeeds and both fields drop from 5 to 0. A true result therefore does not show that
    // the element was meant for this record; the caller has to pair them.
    ASSERT_TRUE(p.fromXml(StringPayload("x").toXml(63)));
    EXPECT_EQ(p.address, 0u);
    EXPECT_EQ(p.connectionId, 0);

    QualifiedAddressPayload a, b;
    ASSERT_TRUE(a.fromXml("<QualifiedAddressPayload eventId=\"15\" address=\"7\" connectionId=\"8\"/>"));
    ASSERT_TRUE(b.fromXml("<QualifiedAddressPayload eventId=\"58\" address=\"7\" connectionId=\"8\"/>"));
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.connectionId, b.connectionId);
}

TEST(PayloadXml, UnreadableTextLeavesTheRecordUnchanged) {
    // Besides broken text, the list has a lone comment and a lone XML declaration, which contain
    // no element to read attributes from.
    const char* bad[] = {"", "not xml", "<QualifiedAddressPayload address=\"1\"", "<!-- only a comment -->",
                         "<?xml version=\"1.0\"?>"};
    for (const char* text : bad) {
        // A new record for each text keeps the cases independent. Its fields are not defaults, so
        // a reader that cleared them before noticing the failure would be caught.
        AddressConnIdStringPayload p(11, 22, "keep");
        EXPECT_FALSE(p.fromXml(text)) << text;
        EXPECT_EQ(p.address, 11u) << text;
        EXPECT_EQ(p.connectionId, 22) << text;
        EXPECT_EQ(p.string, "keep") << text;
    }
}

TEST(PayloadXml, ReaderGivesTheElementAndItsEventId) {
    PayloadXmlReader r(ReversePayload("s", "h", 1).toXml(75));
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.elementName(), "ReversePayload");
    EXPECT_EQ(r.eventId(), 75);
    // The event id follows the leading-number rule, so "58abc" gives 58. A missing id gives 0,
    // which a caller cannot tell from an id written as 0.
    EXPECT_EQ(PayloadXmlReader("<X eventId=\"58abc\"/>").eventId(), 58);
    EXPECT_EQ(PayloadXmlReader("<X/>").eventId(), 0);
    EXPECT_FALSE(PayloadXmlReader("<X").isValid());
}

} // namespace
