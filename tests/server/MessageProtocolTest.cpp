// The message header, the frame prefix, the type numbering and the message
// block rules, pinned byte for byte against the protocol's tables.

#include "server/FrameHeader.h"
#include "server/MessageHeader.h"
#include "server/MessageType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Header and payload lie in one block, so a single range of totalSize() bytes covers both. The
// result is a copy and stays valid after the message is released.
std::vector<uint8_t> bytesOf(const MessageHeader* m) {
    return std::vector<uint8_t>(m->bytes(), m->bytes() + m->totalSize());
}

TEST(MessageProtocol, HeaderOnlyUseRequestIsThirtyThreeExactBytes) {
    MessageHeader* m = MessageHeader::allocate(MSG_USE_DEVICE, 0);
    ASSERT_NE(m, nullptr);
    // Only the address is set by hand. The zeros expected in the other fields come from allocate,
    // which fills the block and sets type and length.
    m->address = 7;
    // type 25, every other field 0, address 7 at 25..28, length 0 at 29..32.
    const std::vector<uint8_t> expected = {
        0x19,                                            // type
        0x00, 0x00, 0x00, 0x00,                          // param
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // context 0, 1
        0x00, 0x00, 0x00, 0x00,                          // context 2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // request id low, high
        0x07, 0x00, 0x00, 0x00,                          // address
        0x00, 0x00, 0x00, 0x00,                          // length
    };
    EXPECT_EQ(bytesOf(m), expected);
    // The fields add up to 1 + 4 + 12 + 8 + 4 + 4 = 33 with no padding, although the one-byte type
    // puts all the later fields at odd offsets.
    EXPECT_EQ(m->totalSize(), 33u);
    // A plain pointer from allocate has to be released by hand; the tests below that use
    // MessagePtr leave this to the owner.
    MessageHeader::release(m);
}

// Nearly every byte has its own value, so two swapped fields or a wrong byte order would show up
// in the comparison. For example 3000 is 0x0bb8 and must appear as b8 0b 00 00.
TEST(MessageProtocol, EveryHeaderFieldSitsAtItsOffsetLittleEndian) {
    MessageHeader* m = MessageHeader::allocate(MSG_BULK_INT_TRANSFER, 2);
    m->param = 3000;
    m->context[0] = 0x04030201;
    m->context[1] = 0x08070605;
    m->context[2] = 0x0c0b0a09;
    m->requestIdLow = 0x11223344;
    m->requestIdHigh = 0x55667788;
    m->address = 0xa1b2c3d4;
    m->payload()[0] = 0xee;
    m->payload()[1] = 0xff;
    const std::vector<uint8_t> expected = {
        0x12,                    // 18
        0xb8, 0x0b, 0x00, 0x00,  // 3000
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
        0xd4, 0xc3, 0xb2, 0xa1,
        0x02, 0x00, 0x00, 0x00,  // length 2
        0xee, 0xff,
    };
    EXPECT_EQ(bytesOf(m), expected);
    MessageHeader::release(m);
}

TEST(MessageProtocol, FramePrefixIsTwoLittleEndianSizes) {
    FrameHeader f{0x0a0b0c0d, 33};
    uint8_t raw[8];
    // Copying the struct itself pins its memory layout, since that has to equal the wire format:
    // 33 is 0x21, low byte first.
    std::memcpy(raw, &f, sizeof raw);
    const uint8_t expected[8] = {0x0d, 0x0c, 0x0b, 0x0a, 0x21, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(raw, expected, 8));
    // 0x3200000 is 52428800 bytes, 50 MiB.
    EXPECT_EQ(FrameHeader::MAX_SIZE, 0x3200000u);
}

// The numbers are external: a peer reads them. One table, as the protocol lists them.
TEST(MessageProtocol, TypeNumbersMatchTheProtocolTables) {
    // The numbering has gaps, for example at 2, 3, 8 and 17, so a value cannot be worked out from
    // a row's position. Each type is therefore listed with its number.
    const struct {
        MessageType type;
        int value;
    } table[] = {
        {MSG_CLIENT_LOGIN, 0}, {MSG_CLIENT_LOGIN_ACK, 1}, {MSG_HUB_LOGIN_ACK, 4}, {MSG_DRIVER_SHUTDOWN, 5},
        {MSG_DRIVER_NOOP, 6}, {MSG_DEVICE_UNBIND_ACK, 7}, {MSG_DEVICE_LIST_REQUEST, 9}, {MSG_PING, 10},
        {MSG_PING_ACK, 11}, {MSG_TIME_REQUEST, 12}, {MSG_CTRL_TRANSFER, 13}, {MSG_CTRL_TRANSFER_ACK, 14},
        {MSG_TIME_ACK, 15}, {MSG_DEVICE_INFO, 16}, {MSG_BULK_INT_TRANSFER, 18}, {MSG_BULK_INT_TRANSFER_ACK, 19},
        {MSG_DRIVER_REQUEST_20, 20}, {MSG_DRIVER_ACK_21, 21}, {MSG_DRIVER_REQUEST_22, 22}, {MSG_DRIVER_ACK_23, 23},
        {MSG_SERVER_MESSAGE, 24}, {MSG_USE_DEVICE, 25}, {MSG_CLEAR_HALT, 26}, {MSG_CLEAR_HALT_ACK, 27},
        {MSG_DRIVER_REQUEST_28, 28}, {MSG_DRIVER_ACK_29, 29}, {MSG_UNLINK, 30}, {MSG_UNLINK_ACK, 31},
        {MSG_DRIVER_NOTIFY_32, 32}, {MSG_DRIVER_REQUEST_33, 33}, {MSG_DRIVER_ACK_34, 34},
        {MSG_STOP_USING_DEVICE, 35}, {MSG_ISO_TRANSFER, 36}, {MSG_ISO_ACK, 37}, {MSG_DRIVER_CONNECTION_CLOSED, 38},
        {MSG_DEVICE_BIND_ACK, 39}, {MSG_RENAME_SERVER, 40}, {MSG_SERVER_CONFIG_CHANGED, 41},
        {MSG_SET_DEVICE_NICKNAME, 42}, {MSG_SERVER_MESSAGE_BOX, 45}, {MSG_SET_DEBUG_LEVEL, 46},
        {MSG_CUSTOM_EVENT, 47}, {MSG_POWER_PORT, 48}, {MSG_POWER_PORT_ACK, 49}, {MSG_CLEAR_HALT_V2, 50},
        {MSG_DRIVER_REQUEST_51, 51}, {MSG_DRIVER_LOCAL_53, 53}, {MSG_SERVER_ADMIN_REQUEST, 54},
        {MSG_START_SERVER_ADMIN, 55}, {MSG_REMOTE_EXEC, 56}, {MSG_REMOTE_EXEC_RESPONSE, 57},
        {MSG_DRIVER_REQUEST_59, 59}, {MSG_DRIVER_ACK_60, 60}, {MSG_IGNORE_DEVICE, 61},
        {MSG_ADD_REVERSE_CLIENT, 62}, {MSG_REMOVE_REVERSE_CLIENT, 63}, {MSG_LIST_REVERSE_CLIENTS, 64},
        {MSG_LIST_REVERSE_CLIENTS_ACK, 65}, {MSG_DEVICE_PASSWORD, 66}, {MSG_SERVER_USE_DEVICE, 67},
        {MSG_SET_ADMIN_PASSWORD, 69}, {MSG_DRIVER_REQUEST_70, 70}, {MSG_DRIVER_ACK_71, 71},
        {MSG_DRIVER_REQUEST_72, 72}, {MSG_DRIVER_ACK_73, 73}, {MSG_DRIVER_REQUEST_74, 74},
        {MSG_TOGGLE_ONDREL, 75}, {MSG_ISO_ACK_V2, 76}, {MSG_ISO_TRANSFER_V2, 77}, {MSG_GET_IGNORE_LIST, 78},
        {MSG_GET_IGNORE_LIST_ACK, 79}, {MSG_UNIGNORE_DEVICE, 80}, {MSG_GET_TIME_IN_USE, 81},
        {MSG_GET_TIME_IN_USE_ACK, 82}, {MSG_CLAIM_PORT, 83}, {MSG_RELEASE_PORT, 84},
    };
    for (const auto& row : table)
        EXPECT_EQ(int(row.type), row.value);
}

TEST(MessageProtocol, BlocksAreZeroFilledAndKeepTheirContentWhenResized) {
    MessageHeader* m = MessageHeader::allocate(MSG_ISO_ACK_V2, 12);
    // Only two bytes of the fresh block are not zero: the type, 76, at offset 0 and the low byte
    // of the length, 12, at offset 29.
    for (uint32_t i = 0; i < m->totalSize(); ++i)
        ASSERT_EQ(i == 0 ? 76 : (i == 29 ? 12 : 0), m->bytes()[i]) << "byte " << i;
    std::memset(m->payload(), 0xab, 12);
    // The returned pointer replaces the old one, which must not be used again. Growing from 12 to
    // 4000 keeps payload bytes 0 to 11 and zeroes 12 to 3999.
    m = MessageHeader::resize(m, 4000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(uint32_t(m->length), 4000u);
    EXPECT_EQ(m->payload()[11], 0xab);
    EXPECT_EQ(m->payload()[12], 0x00);
    EXPECT_EQ(m->payload()[3999], 0x00);
    // Shrinking drops the rest of the payload and leaves 33 + 1 = 34 bytes. The MessagePtr now
    // owns the block, so there is no release call and m is no longer to be used.
    MessagePtr owned(MessageHeader::resize(m, 1));
    EXPECT_EQ(owned->totalSize(), 34u);
}

TEST(MessageProtocol, CopyRefusesBytesShorterThanTheMessageTheyAnnounce) {
    std::vector<uint8_t> raw(40, 0);
    raw[29] = 7;  // 33 + 7 = 40: exactly enough
    MessagePtr whole(MessageHeader::copyOf(raw.data(), raw.size()));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(uint32_t(whole->length), 7u);
    // The message would need 33 + 8 = 41 bytes and there are 40, so no message is made, not even a
    // shortened one.
    raw[29] = 8;  // one byte more than there is
    EXPECT_EQ(MessageHeader::copyOf(raw.data(), raw.size()), nullptr);
    // 32 bytes end inside the length field at 29 to 32, so the header is incomplete and its length
    // cannot be read.
    EXPECT_EQ(MessageHeader::copyOf(raw.data(), 32), nullptr);
    raw[29] = 0xff;
    // Bytes 29 and 32 together make the length 0xff0000ff, or 4278190335, while only 7 payload
    // bytes are present.
    raw[32] = 0xff;  // a length near 4 GiB must not wrap
    EXPECT_EQ(MessageHeader::copyOf(raw.data(), raw.size()), nullptr);
}

} // namespace
