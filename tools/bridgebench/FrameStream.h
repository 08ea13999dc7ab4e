#pragma once

#include "TransferStream.h"

// The client's side of a hub connection, reduced to its bytes: each request
// is the same framed transfer message (as the client framed it, LZ4 or not),
// and a reply is one frame whose announced message size must be that of the
// transfer's answer. Replies are not decompressed except to check IN data,
// so this end does less per transfer than any client can.
class FrameStream : public TransferStream {
public:
    // frame: the whole frame of one request (8-byte sizes and body).
    FrameStream(int descriptor, bool in, uint32_t size, std::vector<uint8_t> frame,
                const std::vector<uint8_t>& payload);

    bool sendRequest(uint32_t index) override;
    bool readReply(uint32_t index, bool checkData) override;

private:
    std::vector<uint8_t> frame;
    const std::vector<uint8_t>& payload;
    std::vector<uint8_t> plain;
};
