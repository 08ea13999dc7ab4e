/*
 * Feeds arbitrary bytes to four readers of outside input: framed server messages, the kernel's
 * USB/IP stream with server replies, multicast DNS responses, and text API requests. A caller
 * picks a reader by name, calls begin once, then runOne for each input, and end last. The objects
 * that outlive a single input (connection, driver, or application core with its request processor)
 * sit in plain globals that begin fills and end clears, without locking. Seeds are well-formed
 * inputs in exactly the layout that the matching run function takes apart, so a change to one side
 * needs the same change on the other. Results are thrown away: a run only drives the code and
 * judges nothing.
 */
#include "tools/readerfuzz/FuzzTargets.h"

#include "tools/readerfuzz/FuzzTransport.h"

#include "HubMessage.h"
#include "HubMessageType.h"
#include "HubServerMessages.h"
#include "HubWire.h"
#include "SimDevice.h"
#include "core/IPCServer.h"
#include "core/IPCText.h"
#include "core/LocalApplication.h"
#include "foundation/PayloadXmlReader.h"
#include "server/Connection.h"
#include "server/MdnsMessage.h"
#include "server/ProtocolHandler.h"
#include "server/ServerMessageSink.h"
#include "usbip/LinuxClientDriver.h"
#include "usbip/UsbipChannel.h"
#include "usbip/UsbipCommand.h"
#include "usbip/UsbipTranslation.h"

#include <wx/app.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace readerfuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- frames and server messages ---------------------------------------------

// The connection that the protocol handlers belong to; its transport never
// connects, so it sends nothing and runs no thread of its own after the
// failed connect.
class NoStream : public FuzzTransport {
public:
    NoStream() : FuzzTransport({}) {}
    bool isClosed() override { return true; }
};

// Set by begin for "frames" and shared by the handlers of all inputs until end deletes it.
Connection* connection = nullptr;

void runFrames(const uint8_t* data, size_t size) {
    FuzzTransport transport(Bytes(data, data + size));
    // Each input gets a fresh handler: what one input announced (devices,
    // their kinds) does not leak into the next.
    ProtocolHandler handler(connection, ClientDriverRef());
    // Each message has one way out: queued to the handler if it handles the type, otherwise
    // released here. A queued message must not be touched again in this loop.
    while (MessageHeader* message = transport.readMsg()) {
        if (handler.handlesType(message->type))
            handler.queueReceivedMessage(message);
        else
            MessageHeader::release(message);
    }
    // The null message is queued last, behind all real ones, and marks the end of input for the
    // handler. It has to come before join, which waits for the handler to finish.
    handler.queueReceivedMessage(nullptr);
    handler.join();
    // The transport's buffers go only after the join, when the handler no longer works on messages
    // read from them.
    transport.freeBuffers();
}

// Wraps a message as the transport expects to read it. The seeds use both modes, so plain and LZ4
// frames both reach the frame reader.
Bytes frame(const HubMessage& message, HubWire::Compression mode = HubWire::Compression::Plain) {
    Bytes out;
    HubWire::appendFrame(out, message.bytes.data(), message.bytes.size(), mode);
    return out;
}

std::vector<Bytes> frameSeeds() {
    std::vector<HubMessage> messages;
    for (const SimDevice& d : SimDevice::defaultSet(3))
        messages.push_back(d.deviceInfo());
    messages.push_back(HubServerMessages::deviceBindAck(1, 0, Bytes(64, 0x12)));
    messages.push_back(HubServerMessages::deviceUnbindAck(1, 0));
    HubServerMessages::ConfigChange change;
    change.serverName = "Hub";
    change.serverSerial = "SER-1";
    messages.push_back(HubServerMessages::serverConfigChanged(change));
    messages.push_back(HubServerMessages::serverMessage("hello"));
    messages.push_back(HubServerMessages::serverMessageBox("box text"));
    messages.push_back(HubServerMessages::powerPortAck(1, 0));
    messages.push_back(HubServerMessages::startServerAdmin(Bytes(40, 'p')));
    messages.push_back(HubServerMessages::remoteExecResponse(Bytes(20, 'r')));
    messages.push_back(HubServerMessages::listReverseClientsAck("10.0.0.1:17600\n"));
    messages.push_back(HubServerMessages::getIgnoreListAck("1234:5678\n"));
    messages.push_back(HubServerMessages::serverUseDevice(1));
    messages.push_back(HubServerMessages::getTimeInUseAck(1, 77));
    // The packet announces 8 bytes but carries 4, so its size and its data length differ in the
    // seed.
    HubServerMessages::IsoPacket packet;
    packet.size = 8;
    packet.data = Bytes(4, 9);
    messages.push_back(HubServerMessages::isoAckV2(5, 1, 0, 100, {packet, packet}));
    messages.push_back(HubServerMessages::ctrlTransferAck(6, 1, {0x80, 6, 0, 2, 0, 0, 64, 0}, 0, Bytes(9, 2)));

    std::vector<Bytes> seeds;
    Bytes all;
    // Each message yields two seeds, plain and LZ4. At the append to all, the last seed is the LZ4
    // one, so the combined seed is a run of compressed frames only. With n messages the list ends
    // up 2n + 1 long.
    for (const HubMessage& m : messages) {
        seeds.push_back(frame(m));
        seeds.push_back(frame(m, HubWire::Compression::Lz4));
        all.insert(all.end(), seeds.back().begin(), seeds.back().end());
    }
    seeds.push_back(all);
    return seeds;
}

// ---- USB/IP ------------------------------------------------------------------

class DropSink : public ServerMessageSink {
public:
    // Messages handed to the sink are its to release. Reporting success lets the driver carry on
    // as if the server had been reached.
    bool sendMessage(uint16_t, MessageHeader* message) override {
        MessageHeader::release(message);
        return true;
    }
    bool getServerVersion(uint16_t, uint8_t& major, uint8_t& minor, uint8_t& revision) override {
        major = 6;
        minor = 0;
        revision = 0;
        return true;
    }
};

// The driver's translation reached as its device receive thread and its
// send thread reach it.
class FuzzDriver : public LinuxClientDriver {
public:
    // The base gets the address of sink before sink is constructed, and its destructor runs after
    // sink is gone, so neither may call through the pointer. The using declarations below make the
    // three members callable from runUsbip.
    FuzzDriver() : LinuxClientDriver(nullptr, &sink) {}
    using LinuxClientDriver::handleUsbipCommand;
    using LinuxClientDriver::readSubmitPayload;
    using LinuxClientDriver::translateToUSBIP;

private:
    DropSink sink;
};

// One driver serves all inputs between begin and end, unlike the protocol handler, so whatever it
// keeps from one input is still there for the next.
FuzzDriver* driver = nullptr;

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Input: a 16-bit big-endian length L, L bytes of the kernel's stream, then
// server replies, each a 16-bit big-endian length and that many bytes of a
// message (header included).
void runUsbip(const uint8_t* data, size_t size) {
    if (size < 2)
        return;
    // The declared length is cut to what is present. For a 10-byte input whose first two bytes are
    // 01 00, L is 256 but only 8 bytes follow, so all 8 are stream and no replies remain.
    const size_t streamLength = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
    const uint8_t* stream = data + 2;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // The stream is at most 64 KiB: it fits the socket's buffer whole.
    const int big = 1 << 20;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t written = 0;
    // A write may take only part of the data, so it repeats from where the last one stopped. On an
    // error the commands are read from whatever got through.
    while (written < streamLength) {
        const ssize_t n = ::write(ends[0], stream + written, streamLength - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::shutdown(ends[0], SHUT_WR);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    // The channel is handed ends[1]; only ends[0] is closed by hand at the end. The write side of
    // ends[0] is already shut down, so reading past the last stream byte reports the end instead
    // of blocking.
    auto channel = std::make_shared<UsbipChannel>(ends[1]);
    std::vector<UsbipCommand> commands;
    for (;;) {
        uint8_t header[UsbipCommand::HEADER_SIZE];
        int error = 0;
        if (channel->readExact(header, sizeof header, error) < sizeof header)
            break;
        UsbipCommand command;
        command.parseHeader(header);
        // A submit can be followed by outgoing data and packet descriptors. They must be consumed
        // before the next header is read, or the loop would take payload bytes for a header.
        if (command.command == UsbipCommand::USBIP_CMD_SUBMIT && !driver->readSubmitPayload(command, *channel))
            break;
        const bool goOn = driver->handleUsbipCommand(command, channel);
        // What the translation answered the kernel is read and dropped.
        char sink[4096];
        // ends[0] is non-blocking by now, so read returns -1 once the answers are drained. On a
        // blocking socket this loop would hang; without it, unread answers would pile up in the
        // socket buffer.
        while (::read(ends[0], sink, sizeof sink) > 0) {
        }
        // Stored before goOn is looked at, so the command that ends the stream still takes part in
        // the replies below.
        commands.push_back(command);
        if (!goOn)
            break;
    }
    // Replies: through the driver's send side, and composed directly for a
    // request like each command of the stream in every reply kind.
    const uint8_t* p = stream + streamLength;
    const uint8_t* end = data + size;
    // A single leftover byte cannot hold a length and is ignored. The length is cut to the bytes
    // left, so p never passes end.
    while (end - p >= 2) {
        const size_t n = std::min<size_t>(size_t(end - p - 2), size_t(p[0]) << 8 | p[1]);
        MessageHeader* reply = MessageHeader::copyOf(p + 2, n);
        // Advanced before the null check: the continue below would otherwise retry the same bytes
        // for ever.
        p += 2 + n;
        if (!reply)
            continue;
        // Kind and command are combined without regard to whether they fit each other, so a reply
        // also meets requests it does not belong to. Six commands give 6 x 4 = 24 compositions for
        // each reply.
        for (const UsbipCommand& c : commands) {
            for (PendingUrb::Kind kind : {PendingUrb::Kind::Control, PendingUrb::Kind::ClearHalt,
                                          PendingUrb::Kind::BulkInt, PendingUrb::Kind::Iso}) {
                PendingUrb urb;
                urb.kind = kind;
                urb.command = c.command;
                urb.seqnum = c.seqnum;
                urb.devid = c.devid;
                urb.direction = c.direction;
                urb.ep = c.ep;
                urb.transferFlags = c.transferFlags;
                urb.transferBufferLength = c.transferBufferLength;
                urb.numberOfPackets = c.numberOfPackets;
                urb.isoDescriptors = c.isoDescriptors;
                std::memcpy(urb.setup, c.setup, sizeof urb.setup);
                UsbipTranslation::RetSubmit out;
                UsbipTranslation::composeRetSubmit(urb, reply, out);
            }
        }
        // Composing left the reply in our hands, and so does this call: it is released once, right
        // after.
        driver->translateToUSBIP(reply, 0);
        MessageHeader::release(reply);
        char sink[4096];
        while (::read(ends[0], sink, sizeof sink) > 0) {
        }
    }
    // The driver was given the shared channel too. Shutting it down explicitly does not depend on
    // this being the last reference.
    channel->shutdown();
    channel.reset();
    ::close(ends[0]);
    (void)word;
}

// Big-endian, as USB/IP and DNS both want: 0x10002 becomes 00 01 00 02. The shift must be signed,
// since the loop ends when it drops from 0 to -8.
void putWord(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// Builds one submit as it stands on the wire: ten 32-bit words and 8 setup bytes make the 48-byte
// header, then outgoing data, then packet descriptors.
Bytes submit(uint32_t seqnum, uint32_t direction, uint32_t ep, uint32_t length, uint32_t packets,
             const std::array<uint8_t, 8>& setup) {
    Bytes out;
    putWord(out, UsbipCommand::USBIP_CMD_SUBMIT);
    putWord(out, seqnum);
    putWord(out, 0x10002);
    putWord(out, direction);
    putWord(out, ep);
    putWord(out, 0);
    putWord(out, length);
    putWord(out, 0);
    putWord(out, packets);
    putWord(out, 0);
    out.insert(out.end(), setup.begin(), setup.end());
    // Only direction 0, host to device, carries data. For direction 1 the length just says how
    // much is wanted, so the 512-byte submit below is 48 bytes long while the outgoing 64-byte one
    // is 112.
    if (direction == 0)
        out.insert(out.end(), length, 0x5A);
    // Each descriptor is 16 bytes: offset, length, actual length and status. Packets of 8 bytes
    // lie back to back, so the four in the seed cover 0 to 31 and match its length of 32.
    for (uint32_t i = 0; i < packets; ++i) {
        putWord(out, i * 8);
        putWord(out, 8);
        putWord(out, 0);
        putWord(out, 0);
    }
    return out;
}

std::vector<Bytes> usbipSeeds() {
    Bytes stream;
    for (const Bytes& part : {submit(1, 1, 0, 18, 0, {0x80, 6, 0, 1, 0, 0, 18, 0}),
                              submit(2, 0, 0, 0, 0, {0, 5, 3, 0, 0, 0, 0, 0}),
                              submit(3, 0, 2, 64, 0, {}), submit(4, 1, 1, 512, 0, {}),
                              submit(5, 1, 3, 32, 4, {})}) {
        stream.insert(stream.end(), part.begin(), part.end());
    }
    // Asks to cancel sequence number 3, the 64-byte outgoing submit above. An unlink uses fewer
    // words than a submit, but its header has the same size, so the rest is zero-filled.
    Bytes unlink;
    putWord(unlink, UsbipCommand::USBIP_CMD_UNLINK);
    putWord(unlink, 6);
    putWord(unlink, 0x10002);
    putWord(unlink, 0);
    putWord(unlink, 0);
    putWord(unlink, 3);
    unlink.resize(UsbipCommand::HEADER_SIZE, 0);
    stream.insert(stream.end(), unlink.begin(), unlink.end());

    // Lays out an input the way runUsbip splits it. The stream is captured by reference and is
    // complete by now: 48 + 48 + 112 + 48 + 112 + 48 = 416 bytes, written as 01 A0. Stream and
    // replies must each stay below 65536 bytes to fit their 16-bit lengths.
    auto withReplies = [&stream](const std::vector<HubMessage>& replies) {
        Bytes input{uint8_t(stream.size() >> 8), uint8_t(stream.size())};
        input.insert(input.end(), stream.begin(), stream.end());
        for (const HubMessage& m : replies) {
            input.push_back(uint8_t(m.bytes.size() >> 8));
            input.push_back(uint8_t(m.bytes.size()));
            input.insert(input.end(), m.bytes.begin(), m.bytes.end());
        }
        return input;
    };
    HubServerMessages::IsoPacket packet;
    packet.size = 8;
    packet.data = Bytes(8, 3);
    // The replies repeat the sequence numbers and the device number of submits in the stream: 1
    // with the 18 bytes it asked for, and 5 with its four packets.
    return {
        withReplies({}),
        withReplies({HubServerMessages::ctrlTransferAck(1, 0x10002, {0x80, 6, 0, 1, 0, 0, 18, 0}, 0, Bytes(18, 1))}),
        withReplies({HubServerMessages::isoAckV2(5, 0x10002, 0, 7, {packet, packet, packet, packet})}),
    };
}

// ---- multicast DNS --------------------------------------------------------------

void runMdns(const uint8_t* data, size_t size) {
    // A new answer for each input, so nothing carries over; this reader needs no setup in begin.
    MdnsAnswer answer;
    MdnsMessage::readResponse(data, size, answer);
}

// Each label is preceded by its length and a zero byte ends the name: hub.local becomes 03 hub 05
// local 00, 11 bytes. A label may have at most 63 bytes, because the top two bits of the length
// byte mark a compression pointer.
void putName(Bytes& out, const std::vector<std::string>& labels) {
    for (const std::string& l : labels) {
        out.push_back(uint8_t(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.push_back(0);
}

void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

std::vector<Bytes> mdnsSeeds() {
    // The 12-byte header: flags 0x8400 for an authoritative response, no questions, 5 answers. The
    // count has to match the records appended below: PTR, SRV, TXT, A and AAAA.
    Bytes r = {0, 0, 0x84, 0, 0, 0, 0, 5, 0, 0, 0, 0};
    const size_t serviceAt = r.size();
    putName(r, {"_kdusb", "_tcp", "local"});
    put16(r, MdnsMessage::TYPE_PTR);
    put16(r, MdnsMessage::CLASS_IN);
    putWord(r, 120);
    Bytes ptr;
    // The instance name is compressed: its closing zero is dropped and replaced by the pointer C0
    // 0C to the service name at offset 12. That gives 8 + 2 = 10 bytes of data.
    putName(ptr, {"Lab Hub"});
    ptr.pop_back();
    ptr.push_back(0xC0);
    ptr.push_back(uint8_t(serviceAt));
    put16(r, uint16_t(ptr.size()));
    r.insert(r.end(), ptr.begin(), ptr.end());
    const Bytes instance = {0xC0, uint8_t(serviceAt + 22 + 10)};
    // SRV
    putName(r, {"Lab Hub", "_kdusb", "_tcp", "local"});
    put16(r, MdnsMessage::TYPE_SRV);
    // In multicast DNS the top bit of the class is the cache-flush flag, so a reader must mask it
    // off before comparing the class.
    put16(r, MdnsMessage::CLASS_IN | 0x8000);
    putWord(r, 120);
    // Built apart from the record because its length is written first: 6 bytes of priority, weight
    // and port plus 11 of target name make 17.
    Bytes srv;
    put16(srv, 0);
    put16(srv, 0);
    put16(srv, 7575);
    putName(srv, {"hub", "local"});
    put16(r, uint16_t(srv.size()));
    r.insert(r.end(), srv.begin(), srv.end());
    // TXT
    putName(r, {"Lab Hub", "_kdusb", "_tcp", "local"});
    put16(r, MdnsMessage::TYPE_TXT);
    put16(r, MdnsMessage::CLASS_IN);
    putWord(r, 120);
    const std::string txt = "name=Lab Hub";
    // TXT data is a list of strings with a length byte each, hence the one extra: 12 characters
    // make 13 bytes of data.
    put16(r, uint16_t(txt.size() + 1));
    r.push_back(uint8_t(txt.size()));
    r.insert(r.end(), txt.begin(), txt.end());
    // A and AAAA
    putName(r, {"hub", "local"});
    put16(r, MdnsMessage::TYPE_A);
    put16(r, MdnsMessage::CLASS_IN);
    putWord(r, 120);
    put16(r, 4);
    r.insert(r.end(), {127, 0, 0, 1});
    putName(r, {"hub", "local"});
    put16(r, MdnsMessage::TYPE_AAAA);
    put16(r, MdnsMessage::CLASS_IN);
    putWord(r, 120);
    put16(r, 16);
    for (int i = 0; i < 15; ++i)
        r.push_back(0);
    r.push_back(1);
    (void)instance;

    uint8_t question[512];
    const size_t q = MdnsMessage::buildQuestion(question, sizeof question, "_kdusb._tcp.local.", true);
    // The second seed is a question, which readResponse receives where it expects a response. Only
    // the q bytes actually built are copied.
    return {r, Bytes(question, question + q)};
}

// ---- text API ---------------------------------------------------------------------

class FuzzApp : public wxAppConsole {
public:
    bool OnInit() override { return true; }
    int OnRun() override { return 0; }
};

class Core : public LocalApplication {
public:
    // Takes the current application instance, so begin must have set it before a Core is made.
    Core() : LocalApplication(wxAppConsole::GetInstance()) {}
    wxString getConnectionIpAsString(uint16_t) override { return "192.0.2.1"; }
    wxString getSslPeerInfoString(uint16_t) override { return wxString(); }
};

class Processor : public IPCServer {
public:
    explicit Processor(LocalApplication* core) : IPCServer(core, true, core) {}
    // No channel is opened and no thread serves one; runApi calls runCommand directly on its own
    // thread.
    bool start() override { return true; }
    void connectionThreadRoutine() override {}
};

Core* core = nullptr;
Processor* processor = nullptr;
std::string configDirectory;

// Input: request lines as the channels deliver them (the bytes decoded as
// the channel decodes them), split at line ends.
void runApi(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // The comparison includes the end, so empty input still runs one empty request. "LIST\n" has 5
    // bytes: the first round takes "LIST" and sets start to 5, the second takes an empty line and
    // sets it to 6, which ends the loop.
    while (start <= bytes.size()) {
        size_t stop = bytes.find('\n', start);
        if (stop == std::string::npos)
            stop = bytes.size();
        const wxString line = IPCText::decode(bytes.substr(start, stop - start));
        processor->runCommand(line, nullptr);
        // Payload XML on its own, as EVT hands it to the reader.
        const PayloadXmlReader reader(line);
        // The fields are read only from a payload that parsed. They are asked for whatever the
        // event is, so most payloads lack some of them.
        if (reader.isValid()) {
            reader.eventId();
            reader.readText("text");
            reader.readAddress("address");
            reader.readNumber("connectionId");
            reader.readBool("on");
        }
        start = stop + 1;
    }
    // Requests post events (EXIT, EVT, toggles); none is delivered here.
    wxAppConsole::GetInstance()->DeletePendingEvents();
}

std::vector<Bytes> apiSeeds() {
    const char* const texts[] = {
        "LIST\n",
        "HELP\n",
        "USE,hub.5\nSTOP USING,hub.5\n",
        "USE,4294967301,secret\n",
        "DEVICE INFO,hub.1\nSERVER INFO,hub\n",
        "MANUAL HUB ADD,10.0.0.9:7575\nMANUAL HUB LIST\nMANUAL HUB REMOVE,10.0.0.9:7575\n",
        "CONFIG_WRITE_STRING,/General/Probe,value\nCONFIG_READ_STRING,/General/Probe,default\n",
        "CONFIG_WRITE_INT,/General/Number,12,1\nCONFIG_READ_LONG,/General/Number,3\n",
        "CONFIG_WRITE_BOOL,/General/Flag,true\nCONFIG_READ_BOOL,/General/Flag,false\n",
        "AUTO USE DEVICE PORT,hub.3\nAUTO USE CLEAR ALL\n",
        "DEVICE RENAME,hub.2,new name\nSERVER RENAME,hub:7575,Other\n",
        "ADD REVERSE CLIENT,SER-1,10.0.0.1\nLIST REVERSE,SER-1\n",
        "EVT,<QualifiedAddressPayload eventId=\"51\" address=\"5\" connectionId=\"1\"/>\n",
        "EVT,<StringPayload eventId=\"77\" text=\"a&amp;b\"/>\n",
        "EVT,<HostPortPayload eventId=\"22\" host=\"h\" port=\"7575\"/>\n",
        "GET CLIENT STATE\n",
        "GET_CONNECTION_IP_AS_STRING,1\nGET_SSL_PEER_INFO_STRING,1\n",
    };
    std::vector<Bytes> seeds;
    // The length comes from strlen, so the terminating null byte is not part of the seed.
    for (const char* t : texts)
        seeds.emplace_back(t, t + std::strlen(t));
    return seeds;
}

} // namespace

// These names are compared as text in begin, runOne, end and seeds; a new reader has to be added
// to each of them that concerns it.
const std::vector<std::string>& readers() {
    static const std::vector<std::string> names = {"frames", "usbip", "mdns", "api"};
    return names;
}

// Returns false for an unknown name or a failed setup. For "api", end uses processor and core
// without a check, so it may be called only after this returned true.
bool begin(const std::string& reader) {
    if (reader == "frames") {
        connection = new Connection(new NoStream, nullptr, "fuzz", 1, ClientDriverRef());
        return true;
    }
    if (reader == "usbip") {
        driver = new FuzzDriver;
        return true;
    }
    if (reader == "mdns")
        return true;
    if (reader == "api") {
        // The instance must be set before wxEntryStart, which would otherwise look for an
        // application to create itself. wxEntryCleanup deletes it in end, so no delete appears
        // there.
        wxAppConsole::SetInstance(new FuzzApp);
        int argc = 1;
        char name[] = "readerfuzz";
        char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv))
            return false;
        // mkdtemp writes the final name into the array, which is why this is not a string
        // constant. The requests that write settings then land in a private file, not in the
        // user's configuration.
        char pattern[] = "/tmp/readerfuzz-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        configDirectory = pattern;
        core = new Core;
        core->openConfigFile(wxString::FromUTF8((configDirectory + "/kdclient.ini").c_str()));
        processor = new Processor(core);
        return true;
    }
    return false;
}

// Needs a successful begin for the same name, since the run functions use the globals without
// checking them. An unknown name does nothing.
void runOne(const std::string& reader, const uint8_t* data, size_t size) {
    if (reader == "frames")
        runFrames(data, size);
    else if (reader == "usbip")
        runUsbip(data, size);
    else if (reader == "mdns")
        runMdns(data, size);
    else if (reader == "api")
        runApi(data, size);
}

void end(const std::string& reader) {
    if (reader == "frames") {
        delete connection;
        connection = nullptr;
    } else if (reader == "usbip") {
        delete driver;
        driver = nullptr;
    } else if (reader == "api") {
        // The reverse of the setup: the processor refers to the core and goes first, then the core
        // lets go of its configuration and is deleted, and only then is the directory removed.
        // Pending events are dropped while the application still exists, before wxEntryCleanup.
        processor->stop();
        delete processor;
        processor = nullptr;
        core->setConfig(nullptr);
        delete core;
        core = nullptr;
        std::system(("rm -rf '" + configDirectory + "'").c_str());
        wxAppConsole::GetInstance()->DeletePendingEvents();
        wxEntryCleanup();
    }
}

// The builders use none of the objects that begin creates. An unknown name gives an empty list.
std::vector<std::vector<uint8_t>> seeds(const std::string& reader) {
    if (reader == "frames")
        return frameSeeds();
    if (reader == "usbip")
        return usbipSeeds();
    if (reader == "mdns")
        return mdnsSeeds();
    if (reader == "api")
        return apiSeeds();
    return {};
}

} // namespace readerfuzz
