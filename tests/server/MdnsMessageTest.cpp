// Reading multicast DNS responses: a real reply as avahi-daemon sends it,
// and crafted datagrams that no responder sends (compression loops, pointers
// out of range, truncated records, wrong lengths). Every datagram is copied
// into a heap block of exactly its size, so the sanitizer build reports any
// read past its end.
#include "server/MdnsMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "1d97" becomes 0x1d, 0x97. The loop condition i + 1 < size drops a
// lone last digit, and std::stoul throws on a pair that does not begin with a number.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A legacy-unicast reply of avahi-daemon 0.8 to a PTR question for
// _kdusb._tcp.local.: PTR, TXT "hub-one", SRV port 7575 target kdpeer.local.,
// AAAA and A, all compressed against the echoed question.
const char* const avahiReply =
    "000084000001000500000000065f6b64757362045f746370056c6f63616c00000c8001c00c000c0001"
    "0000000a000f0c5465737420487562204f6e65c00cc02f001000010000000a0008076875622d6f6e65"
    "c02f002100010000000a000f000000001d97066b6470656572c018c064001c00010000000a0010fe80"
    "0000000000004c0d63fffe8d7794c064000100010000000a0004c0000201";

// Runs the reader over an exact-size heap copy of the datagram.
bool read(const Bytes& datagram, MdnsAnswer& answer) {
    // An empty datagram still gets a one-byte block, while the length handed to the reader stays
    // 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[datagram.size() ? datagram.size() : 1]);
    std::copy(datagram.begin(), datagram.end(), copy.get());
    // Callers reuse one answer for many datagrams, so values left from the previous read must go
    // first, or a field the reader never set would look as if it had been read.
    answer.clear();
    return MdnsMessage::readResponse(copy.get(), datagram.size(), answer);
}

// Builds crafted datagrams.
struct Datagram {
    // The builder methods append to b and return the object, so a datagram is written as one chain
    // in wire order. Nothing checks that the parts fit together, which is what lets the cases
    // state wrong counts and lengths.
    Bytes b;
    Datagram& u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    // High byte first, the network order of DNS: 0x8400 is appended as 84 00. u32 builds on this,
    // so it has the same order.
    Datagram& u16(unsigned v) { return u8(v >> 8).u8(v & 0xff); }
    Datagram& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
    // Writes id 0, the flags of an authoritative response and the four section counts. That is 12
    // bytes, so the first name after it starts at offset 12, the target of pointer(12) in the
    // cases below. The counts are taken as given and may differ from what follows.
    Datagram& header(unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0) {
        return u16(0).u16(0x8400).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Each part becomes a length byte and its text: {"h", "local"} gives 1 h 5 l o c a l 0. With
    // end false the closing zero is left out, so that a pointer can follow.
    Datagram& labels(std::initializer_list<std::string> parts, bool end = true) {
        for (const auto& p : parts) {
            u8(static_cast<unsigned>(p.size()));
            b.insert(b.end(), p.begin(), p.end());
        }
        return end ? u8(0) : *this;
    }
    // The two top bits mark a compression pointer and the other 14 hold an offset from the start
    // of the datagram: pointer(12) gives C0 0C. An offset above 0x3fff does not fit.
    Datagram& pointer(unsigned offset) { return u16(0xC000 | offset); }
    Datagram& raw(const Bytes& bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); return *this; }
    // Type, class IN, TTL 120 and the data length, followed by the data.
    Datagram& rr(unsigned type, const Bytes& data) {
        // The owner name has to be appended before this call. The length field is taken from data,
        // so a record made here is consistent in itself; rrLength is for those that are not.
        u16(type).u16(1).u32(120).u16(static_cast<unsigned>(data.size()));
        return raw(data);
    }
    // Writes a record header with a freely chosen length and no data, for records that promise
    // more bytes than they bring.
    Datagram& rrLength(unsigned type, unsigned rdlength) { return u16(type).u16(1).u32(120).u16(rdlength); }
    size_t size() const { return b.size(); }
};

// SRV data: priority, weight, port and a one-label target.
Bytes srv(unsigned port) { return {0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port & 0xff), 1, 'h', 0}; }
// A TXT string is a length byte and the text, so txt("hub") is 3 h u b. The length must stay below
// 256 to fit its byte.
Bytes txt(const std::string& s) {
    Bytes out{static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

} // namespace

TEST(MdnsMessage, ReadsAvahiReplyWithCompressedNames) {
    MdnsAnswer a;
    // Following the pointers matters here: the AAAA and A records are owned by C0 64, offset 100,
    // which is the SRV target inside the SRV data. That target itself ends in C0 18, offset 24,
    // the "local" label of the question. The port bytes 1D 97 are 7575.
    ASSERT_TRUE(read(fromHex(avahiReply), a));
    EXPECT_STREQ("192.0.2.1", a.ipv4Address);
    EXPECT_STREQ("fe80::4c0d:63ff:fe8d:7794", a.ipv6Address);
    EXPECT_EQ(7575, a.port);
    EXPECT_STREQ("hub-one", a.txtName);
}

TEST(MdnsMessage, BuildsUnicastResponsePtrQuestion) {
    uint8_t buffer[64];
    // The length is 35: 12 header bytes, 19 for the name (7 + 5 + 6 and the end mark), and 2 each
    // for type and class. The last argument sets the top bit of the class, 0x8001, which asks for
    // a unicast response.
    const size_t n = MdnsMessage::buildQuestion(buffer, sizeof buffer, "_kdusb._tcp.local.", true);
    EXPECT_EQ(Bytes(buffer, buffer + n),
              fromHex("000000000001000000000000065f6b64757362045f746370056c6f63616c00000c8001"));
    // The final dot of the name is optional and does not change the length.
    EXPECT_EQ(n, MdnsMessage::buildQuestion(buffer, sizeof buffer, "_kdusb._tcp.local", true));
    // An ASSERT, because the next check reads the last two bytes at n - 2 and they must come from
    // this call, not from the one before.
    ASSERT_EQ(n, MdnsMessage::buildQuestion(buffer, sizeof buffer, "_kdusb._tcp.local.", false));
    EXPECT_EQ(0x0001, MdnsMessage::read16(buffer + n - 2));

    // Names that cannot be written, and a buffer that is one byte short.
    for (const char* bad : {"", ".", "a..local.", ".local"})
        EXPECT_EQ(0u, MdnsMessage::buildQuestion(buffer, sizeof buffer, bad, true)) << bad;
    EXPECT_EQ(0u, MdnsMessage::buildQuestion(buffer, sizeof buffer, std::string(64, 'x') + ".local", true));
    // With 34 bytes for a 35-byte question the result is 0, not a shortened question.
    EXPECT_EQ(0u, MdnsMessage::buildQuestion(buffer, n - 1, "_kdusb._tcp.local.", true));
}

// skipName takes the offset of a name and moves it just behind that name. Behind a pointer that
// means behind its two bytes, not behind the place it leads to. On failure the offset has to stay
// where it was.
TEST(MdnsMessage, NameWalkBoundsAndLoops) {
    struct Case {
        const char* what;
        Bytes bytes;
        size_t start;
        bool ok;
        // Counts only when ok is true; for a refused name the loop compares the offset with start
        // instead.
        size_t end;
    };
    // A chain of n pointers, each to the next, ending in the name "a".
    auto chain = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) {
            // Each pointer takes two bytes, so pointer i sits at 2 * i and leads to 2 * (i + 1).
            // chain(2) is C0 02 C0 04 1 a 0: the last pointer leads to offset 4, where the name
            // "a" begins.
            const unsigned next = static_cast<unsigned>(2 * (i + 1));
            b.push_back(uint8_t(0xC0 | (next >> 8)));
            b.push_back(uint8_t(next & 0xff));
        }
        b.insert(b.end(), {1, 'a', 0});
        return b;
    };
    auto labelsOf = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i)
            b.insert(b.end(), {1, 'x'});
        b.push_back(0);
        return b;
    };
    // The last four rows fix both limits from either side: 16 pointers and 64 labels pass, one
    // more of either fails. 64 one-letter labels take 64 * 2 + 1 = 129 bytes. A chain of 16 ends
    // at offset 2, behind its first pointer.
    const std::vector<Case> cases = {
        {"plain name", {3, 'a', 'b', 'c', 0, 9}, 0, true, 5},
        {"root name", {0}, 0, true, 1},
        {"pointer ends name", {1, 'a', 0, 1, 'b', 0xC0, 0}, 3, true, 7},
        {"pointer to itself", {0xC0, 0}, 0, false, 0},
        {"two pointers in a loop", {0xC0, 2, 0xC0, 0}, 0, false, 0},
        {"pointer past the end", {0xC0, 9}, 0, false, 0},
        {"pointer with its second byte missing", {1, 'a', 0xC0}, 0, false, 0},
        {"label past the end", {5, 'a', 'b'}, 0, false, 0},
        {"no end mark", {1, 'a'}, 0, false, 0},
        {"offset at the end", {1, 'a', 0}, 3, false, 3},
        {"16 chained pointers", chain(16), 0, true, 2},
        {"17 chained pointers", chain(17), 0, false, 0},
        {"64 labels", labelsOf(64), 0, true, 129},
        {"65 labels", labelsOf(65), 0, false, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        size_t offset = c.start;
        EXPECT_EQ(c.ok, MdnsMessage::skipName(copy.get(), c.bytes.size(), offset)) << c.what;
        EXPECT_EQ(c.ok ? c.end : c.start, offset) << c.what;
    }
}

TEST(MdnsMessage, RecordContents) {
    struct Case {
        const char* what;
        Datagram d;
        // The expected return value. In these cases it is false for a short header, a question
        // count of 2 or a question name that cannot be walked; damaged records still give true,
        // with whatever was read before them.
        bool read;
        const char* ipv4;
        const char* ipv6;
        unsigned port;
        const char* name;
    };
    const Bytes v6 = fromHex("20010db8000000000000000000000001");
    std::vector<Case> cases;
    cases.push_back({"A, SRV and TXT",
                     Datagram().header(0, 3).labels({"h", "local"}).rr(1, {192, 0, 2, 7})
                         .pointer(12).rr(33, srv(7575)).pointer(12).rr(16, txt("hub")),
                     true, "192.0.2.7", "", 7575, "hub"});
    cases.push_back({"AAAA and SRV only",
                     Datagram().header(0, 2).labels({"h"}).rr(28, v6).pointer(12).rr(33, srv(7576)),
                     true, "", "2001:db8::1", 7576, ""});
    // The port bytes 1D 97 are there, but no target follows them, so the expected port is 0 and
    // not 7575. The next case shows that this 0 does not block a later complete SRV record.
    cases.push_back({"SRV with 6 data bytes sets port 0",
                     Datagram().header(0, 2).labels({"h"}).rr(1, {192, 0, 2, 7}).u8(0)
                         .rr(33, {0, 0, 0, 0, 0x1d, 0x97}),
                     true, "192.0.2.7", "", 0, ""});
    cases.push_back({"a later SRV sets the port again",
                     Datagram().header(0, 2).u8(0).rr(33, {0, 0, 0, 0, 0x1d, 0x97}).u8(0).rr(33, srv(80)),
                     true, "", "", 80, ""});
    // An address record of the wrong length is not skipped: it yields the all-zero address as
    // text, which differs from the empty string of a record that never came.
    cases.push_back({"A with 5 data bytes is 0.0.0.0",
                     Datagram().header(0, 1).u8(0).rr(1, {192, 0, 2, 7, 1}), true, "0.0.0.0", "", 0, ""});
    cases.push_back({"AAAA with 4 data bytes is ::",
                     Datagram().header(0, 1).u8(0).rr(28, {192, 0, 2, 7}), true, "", "::", 0, ""});
    cases.push_back({"the last A wins",
                     Datagram().header(0, 2).u8(0).rr(1, {192, 0, 2, 7}).u8(0).rr(1, {192, 0, 2, 8}),
                     true, "192.0.2.8", "", 0, ""});
    cases.push_back({"TXT string longer than its record is left out",
                     Datagram().header(0, 1).u8(0).rr(16, {9, 'a', 'b'}), true, "", "", 0, ""});
    cases.push_back({"empty TXT record",
                     Datagram().header(0, 1).u8(0).rr(16, {}), true, "", "", 0, ""});
    cases.push_back({"TXT name is cut to 37 bytes",
                     Datagram().header(0, 1).u8(0).rr(16, txt(std::string(40, 'n'))),
                     true, "", "", 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"});
    // 36 ASCII bytes and a two-byte character would be cut inside the
    // character: the whole character goes.
    cases.push_back({"TXT name is cut at a character boundary",
                     Datagram().header(0, 1).u8(0).rr(16, txt(std::string(36, 'n') + "\xc3\xa9" + "xyz")),
                     true, "", "", 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"});
    cases.push_back({"question of QDCOUNT 1 is skipped",
                     Datagram().header(1, 1).labels({"_kdusb", "_tcp", "local"}).u16(12).u16(0x8001)
                         .pointer(12).rr(33, srv(7575)),
                     true, "", "", 7575, ""});
    // Both questions are well formed, a root name with four more bytes each, so it is the count
    // alone that makes the reader refuse the datagram and leave the SRV record unread.
    cases.push_back({"QDCOUNT 2 is ignored",
                     Datagram().header(2, 1).u8(0).u32(0).u8(0).u32(0).u8(0).rr(33, srv(7575)),
                     false, "", "", 0, ""});
    // The question name at offset 12 is a pointer to offset 12, itself, so the start of the
    // answers cannot be found.
    cases.push_back({"question that cannot be skipped",
                     Datagram().header(1, 1).pointer(12).u32(0).u8(0).rr(33, srv(7575)), false, "", "", 0, ""});
    cases.push_back({"shorter than a header", Datagram().u16(0).u16(0).u16(0), false, "", "", 0, ""});
    cases.push_back({"question cut inside its type and class",
                     Datagram().header(1, 1).u8(0).u16(12), true, "", "", 0, ""});
    cases.push_back({"cut last answer: earlier ones count, additional not read",
                     Datagram().header(0, 2, 0, 1).u8(0).rr(33, srv(7575)).u8(0).rrLength(1, 4).u8(192),
                     true, "", "", 7575, ""});
    // The TXT record announces 200 bytes and brings 3. Without a usable length the start of the
    // next record is unknown, so the intact SRV record behind it must not be read.
    cases.push_back({"data length past the end stops all later sections",
                     Datagram().header(0, 1, 0, 1).u8(0).rrLength(16, 200).raw(txt("zz"))
                         .u8(0).rr(33, srv(7575)),
                     true, "", "", 0, ""});
    cases.push_back({"authority and additional records are read",
                     Datagram().header(0, 1, 1, 1).u8(0).rr(1, {192, 0, 2, 7}).u8(0).rr(16, txt("ns"))
                         .u8(0).rr(33, srv(7575)),
                     true, "192.0.2.7", "", 7575, "ns"});
    cases.push_back({"record header cut short",
                     Datagram().header(0, 2).u8(0).rr(33, srv(7575)).u8(0).u16(1).u16(1), true, "", "", 7575, ""});
    // The second owner name lies at offset 32 (12 header bytes, 1 for the root name, 10 for the
    // record header, 9 of SRV data) and points to 32, itself. The TXT record in the additional
    // section is not reached either.
    cases.push_back({"owner name looping ends the section",
                     Datagram().header(0, 2, 0, 1).u8(0).rr(33, srv(7575)).pointer(32).rr(1, {192, 0, 2, 7})
                         .u8(0).rr(16, txt("x")),
                     true, "", "", 7575, ""});
    cases.push_back({"owner name pointing out of range ends the section",
                     Datagram().header(0, 2).pointer(0x3fff).rr(1, {192, 0, 2, 7}).u8(0).rr(33, srv(1)),
                     true, "", "", 0, ""});
    // The reader must stop where the bytes end and not work through 3 * 65535 announced records.
    cases.push_back({"counts far above the records present",
                     Datagram().header(0, 0xffff, 0xffff, 0xffff).u8(0).rr(33, srv(7575)), true, "", "", 7575, ""});
    cases.push_back({"PTR and unknown types are ignored",
                     Datagram().header(0, 2).u8(0).rr(12, {1, 'x', 0}).u8(0).rr(99, {1, 2, 3}),
                     true, "", "", 0, ""});
    for (const auto& c : cases) {
        MdnsAnswer a;
        EXPECT_EQ(c.read, read(c.d.b, a)) << c.what;
        EXPECT_STREQ(c.ipv4, a.ipv4Address) << c.what;
        EXPECT_STREQ(c.ipv6, a.ipv6Address) << c.what;
        EXPECT_EQ(c.port, a.port) << c.what;
        EXPECT_STREQ(c.name, a.txtName) << c.what;
    }
}

// Every prefix of a real reply and many random corruptions of it: the reader
// must stay inside the datagram (the sanitizer build checks) and end.
TEST(MdnsMessage, SurvivesTruncatedAndCorruptedReplies) {
    const Bytes reply = fromHex(avahiReply);
    MdnsAnswer a;
    for (size_t n = 0; n <= reply.size(); ++n) {
        Bytes cut(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
        read(cut, a);
        // The A record comes last and its address is the final 4 bytes, so a reply cut by even one
        // byte can never fill all four fields. The uncut reply is only run here.
        if (n < reply.size()) {
            EXPECT_FALSE(a.port != 0 && a.ipv4Address[0] && a.ipv6Address[0] && a.txtName[0]) << n;
        }
    }
    // A fixed seed gives the same number sequence on every run, so a failing round can be
    // repeated.
    std::mt19937 random(20261217);
    for (int round = 0; round < 20000; ++round) {
        Bytes bad = reply;
        // Writes one to six bytes. Positions may repeat and a new value may equal the old one, so
        // a round can change fewer bytes.
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < flips; ++i)
            bad[random() % bad.size()] = static_cast<uint8_t>(random());
        read(bad, a);
        // Whatever length byte the corruption produced, the name must be terminated within its
        // array.
        EXPECT_LT(std::strlen(a.txtName), sizeof a.txtName);
    }
}
