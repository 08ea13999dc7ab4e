#pragma once

#include "server/MdnsAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The DNS message format as the multicast DNS browser needs it: building the
// one PTR question it sends, and reading the PTR, SRV, TXT, A and AAAA records
// of a response. Every offset, length and count read from a datagram is
// checked against the datagram's size before it is used, and compression
// pointers are followed a bounded number of times, so no datagram can make
// the reader leave its buffer or loop.
class MdnsMessage {
public:
    static constexpr uint16_t TYPE_A = 1;
    static constexpr uint16_t TYPE_PTR = 12;
    static constexpr uint16_t TYPE_TXT = 16;
    static constexpr uint16_t TYPE_AAAA = 28;
    static constexpr uint16_t TYPE_SRV = 33;
    static constexpr uint16_t CLASS_IN = 0x0001;
    static constexpr uint16_t UNICAST_RESPONSE_BIT = 0x8000;
    static constexpr size_t HEADER_SIZE = 12;
    // Compression pointers one label walk may follow.
    static constexpr int MAX_POINTERS = 16;
    // Label walks one name may take (64 labels and the end mark or pointer).
    static constexpr int MAX_LABEL_CALLS = 65;

    // One step of a name walk.
    struct Label {
        size_t offset = 0;       // first byte of the label's text
        size_t length = 0;       // 0 marks the end of the name
        bool viaPointer = false; // a compression pointer was followed
    };

    // Writes a question for the PTR records of the given name (with or without
    // the trailing dot) into the buffer: ID 0, no flags, one question, class IN
    // with the unicast-response bit when asked for. Returns the message size,
    // or 0 when the name is empty, holds an empty or overlong label, or the
    // message does not fit.
    static size_t buildQuestion(uint8_t* buffer, size_t capacity, const std::string& name,
                                bool unicastResponse);

    // The label at the offset, following compression pointers. False when a
    // pointer or label leaves the datagram or more than MAX_POINTERS pointers
    // are chained.
    static bool nextLabel(const uint8_t* data, size_t size, size_t offset, Label& label);

    // Moves the offset past the name that starts there. False (offset
    // unchanged) when the name is malformed or holds too many labels.
    static bool skipName(const uint8_t* data, size_t size, size_t& offset);

    // Reads up to count resource records from the offset into the answer and
    // moves the offset past them. Returns the number of records read whole;
    // fewer than count means the section was cut short or malformed, and the
    // offset then stands where reading stopped.
    static unsigned parseSection(const uint8_t* data, size_t size, size_t& offset, unsigned count,
                                 MdnsAnswer& answer);

    // Takes one record's data into the answer (A, AAAA, SRV, TXT; every other
    // type is ignored). The data lies within the datagram.
    static void onRecord(uint16_t type, const uint8_t* rdata, size_t rdlength, MdnsAnswer& answer);

    // Reads a whole response datagram into the (cleared) answer. False when
    // the datagram is ignored outright: shorter than a header, more than one
    // question, or a question that cannot be skipped.
    static bool readResponse(const uint8_t* data, size_t size, MdnsAnswer& answer);

    static uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
};
