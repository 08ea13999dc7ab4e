/*
 * Builds the DNS question for a lookup and reads responses into an MdnsAnswer. readResponse walks
 * the header, an optional question and the three record sections with one running offset.
 * parseSection uses skipName to get past a record's owner name and gives the record's data to
 * onRecord, which keeps the fields of interest. Lengths and pointers come from the network, so
 * they are checked against the datagram's size before the bytes behind them are read.
 */
#include "server/MdnsMessage.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

// DNS integers are big-endian, the high byte first: 0x1234 is stored as 12 34.
void write16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xff);
}

} // namespace

size_t MdnsMessage::buildQuestion(uint8_t* buffer, size_t capacity, const std::string& name,
                                  bool unicastResponse) {
    std::string plain = name;
    if (!plain.empty() && plain.back() == '.')
        plain.pop_back();
    if (plain.empty())
        return 0;
    // Header, the name's labels with one length byte each, the end mark,
    // type and class.
    const size_t nameSize = plain.size() + 2;
    if (nameSize > 255 || capacity < HEADER_SIZE + nameSize + 4)
        return 0;
    std::fill(buffer, buffer + HEADER_SIZE, 0);
    write16(buffer + 4, 1);
    size_t at = HEADER_SIZE;
    size_t start = 0;
    for (;;) {
        const size_t dot = plain.find('.', start);
        const size_t end = dot == std::string::npos ? plain.size() : dot;
        const size_t length = end - start;
        // An empty label, as in "a..b", would read as the end mark, and 63 is the longest label
        // DNS allows. The buffer may be partly written when this returns 0.
        if (length == 0 || length > 63)
            return 0;
        buffer[at++] = static_cast<uint8_t>(length);
        std::copy(plain.begin() + static_cast<std::ptrdiff_t>(start),
                  plain.begin() + static_cast<std::ptrdiff_t>(end), buffer + at);
        at += length;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    buffer[at++] = 0;
    write16(buffer + at, TYPE_PTR);
    write16(buffer + at + 2, unicastResponse ? (CLASS_IN | UNICAST_RESPONSE_BIT) : CLASS_IN);
    return at + 4;
}

bool MdnsMessage::nextLabel(const uint8_t* data, size_t size, size_t offset, Label& label) {
    if (offset >= size)
        return false;
    bool viaPointer = false;
    int pointers = 0;
    // Two set top bits mark a compression pointer, and the other 14 bits are an offset from the
    // start of the datagram: C0 0C points to byte 12, just after the header. Pointers can form a
    // loop, so the number followed is limited.
    while (data[offset] >= 0xC0) {
        if (size - offset < 2)
            return false;
        if (++pointers > MAX_POINTERS)
            return false;
        const size_t target = static_cast<size_t>(read16(data + offset) & 0x3FFF);
        if (target >= size)
            return false;
        offset = target;
        viaPointer = true;
    }
    label.viaPointer = viaPointer;
    const size_t length = data[offset];
    if (length == 0) {
        label.offset = offset;
        label.length = 0;
        return true;
    }
    // Written as a subtraction from size, which cannot wrap because offset is below size here.
    if (length + 1 > size - offset)
        return false;
    label.offset = offset + 1;
    label.length = length;
    return true;
}

bool MdnsMessage::skipName(const uint8_t* data, size_t size, size_t& offset) {
    size_t at = offset;
    for (int call = 0; call < MAX_LABEL_CALLS; ++call) {
        Label label;
        if (!nextLabel(data, size, at, label))
            return false;
        if (label.viaPointer) {
            // The name ends with the pointer that was read at this step.
            offset = at + 2;
            return true;
        }
        if (label.length == 0) {
            offset = at + 1;
            return true;
        }
        // Moves to the next length byte. For 03 f o o 00 at offset 12, the label starts at 13 with
        // length 3, the next step reads the 0 at 16, and the caller's offset becomes 17.
        at = label.offset + label.length;
    }
    return false;
}

unsigned MdnsMessage::parseSection(const uint8_t* data, size_t size, size_t& offset, unsigned count,
                                   MdnsAnswer& answer) {
    unsigned handed = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A record whose owner name cannot be walked ends the section: its
        // bytes are not read as a record header.
        if (!skipName(data, size, offset))
            return handed;
        // Type, class, time to live and data length take 2 + 2 + 4 + 2 bytes, which is why the
        // length is read at 8. skipName leaves offset at most at size, so the subtraction cannot
        // wrap.
        if (size - offset < 10)
            return handed;
        const uint8_t* fixed = data + offset;
        const uint16_t type = read16(fixed);
        const size_t rdlength = read16(fixed + 8);
        offset += 10;
        if (rdlength > size - offset) {
            // The data runs past the datagram: nothing after it can be read.
            offset = size;
            return handed;
        }
        onRecord(type, data + offset, rdlength, answer);
        ++handed;
        offset += rdlength;
    }
    return handed;
}

void MdnsMessage::onRecord(uint16_t type, const uint8_t* rdata, size_t rdlength, MdnsAnswer& answer) {
    switch (type) {
    case TYPE_A: {
        uint8_t address[4] = {0, 0, 0, 0};
        if (rdlength == sizeof(address))
            std::copy(rdata, rdata + sizeof(address), address);
        if (!inet_ntop(AF_INET, address, answer.ipv4Address, sizeof(answer.ipv4Address)))
            answer.ipv4Address[0] = '\0';
        break;
    }
    case TYPE_AAAA: {
        uint8_t address[16] = {};
        if (rdlength == sizeof(address))
            std::copy(rdata, rdata + sizeof(address), address);
        if (!inet_ntop(AF_INET6, address, answer.ipv6Address, sizeof(answer.ipv6Address)))
            answer.ipv6Address[0] = '\0';
        break;
    }
    case TYPE_SRV:
        // Priority and weight come first; the target name is not needed.
        answer.port = rdlength >= 8 ? read16(rdata + 4) : 0;
        break;
    case TYPE_TXT: {
        if (rdlength < 1)
            break;
        size_t length = rdata[0];
        // A string that claims more bytes than the record holds is ignored, and a name set by an
        // earlier record stays.
        if (length + 1 > rdlength)
            break;
        // One byte is kept for the terminator, leaving 37. If a two-byte character fills the 37th
        // and 38th bytes of a longer name, the loop below sees the 38th as a continuation byte and
        // cuts to 36.
        const size_t room = sizeof(answer.txtName) - 1;
        if (length > room) {
            // Cut a long name at a character boundary so that what is kept is
            // still valid UTF-8 when the whole was.
            length = room;
            while (length > 0 && (rdata[1 + length] & 0xC0) == 0x80)
                --length;
        }
        std::copy(rdata + 1, rdata + 1 + length, answer.txtName);
        answer.txtName[length] = '\0';
        break;
    }
    default:
        break;
    }
}

// True means only that the header and question could be walked. The answer may still be empty or
// partly filled, so the caller must check its fields.
bool MdnsMessage::readResponse(const uint8_t* data, size_t size, MdnsAnswer& answer) {
    if (size < HEADER_SIZE)
        return false;
    const unsigned questions = read16(data + 4);
    const unsigned answers = read16(data + 6);
    const unsigned authorities = read16(data + 8);
    const unsigned additionals = read16(data + 10);
    if (questions > 1)
        return false;
    size_t offset = HEADER_SIZE;
    if (questions == 1) {
        if (!skipName(data, size, offset))
            return false;
        // Passes the question's type and class. If they are cut off, offset becomes size and the
        // sections yield no records.
        offset = size - offset < 4 ? size : offset + 4;
    }
    // A section starts where the one before it ended, so the next is read only if every record of
    // the previous one was handed over; otherwise offset may not be at a record's start.
    if (parseSection(data, size, offset, answers, answer) == answers &&
        parseSection(data, size, offset, authorities, answer) == authorities)
        parseSection(data, size, offset, additionals, answer);
    return true;
}
