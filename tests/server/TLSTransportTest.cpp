// The TLS transport against the simulated hub speaking TLS: handshake and
// framing, the refusals and their texts, the client certificate choice,
// encrypted client keys with the password prompt and its cache, sockets
// that a server opened, and reads, writes and close from different threads.

#include "ConnectionTestKit.h"
#include "TlsTestKit.h"
#include "TransportTestKit.h"

#include "HubMessageType.h"
#include "SimHub.h"
#include "harness/EventPump.h"
#include "harness/MemoryApplication.h"
#include "server/ConnectionFlags.h"
#include "server/MessageHeader.h"
#include "server/TCPTransport.h"

#include <gtest/gtest.h>

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

using namespace prototest;
using namespace tlstest;

namespace {

// mbedTLS's own text of a result, as the transport puts it in its errors.
wxString tlsText(int result) {
    char text[255] = {};
    mbedtls_strerror(result, text, sizeof text);
    return wxString::FromUTF8(text);
}

// A socket connected to 127.0.0.1:port, as a reverse listener would hold it.
int connectTo(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

class TLSTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit.ok) << kit.error;
        app.configWriteString("/General/SSLCAFile", kit.ca);
    }

    std::unique_ptr<SimHub> startHub(SimHubOptions options) {
        auto hub = std::make_unique<SimHub>(options);
        std::string why;
        EXPECT_TRUE(hub->start(&why)) << why;
        return hub;
    }

    // Connects on a worker thread while the main thread answers password
    // prompts, as a connection's connect thread does.
    wxString connectPumping(TCPTransport& t) {
        auto pending = std::async(std::launch::async, [&] { return t.connect(); });
        EXPECT_TRUE(testutil::pumpUntil(
            [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000));
        return pending.get();
    }

    // A ping and its reply over the transport.
    void pingPong(TCPTransport& t) {
        uint8_t* frameBuffer = nullptr;
        uint32_t capacity = 0;
        ASSERT_TRUE(t.sendMsg(MessageHeader::allocate(MSG_PING, 0), frameBuffer, capacity)) << log.all();
        std::free(frameBuffer);
        MessagePtr ack(t.readMsg());
        ASSERT_NE(ack, nullptr) << log.all();
        EXPECT_EQ(ack->type, MSG_PING_ACK);
    }

    CertificateKit kit;
    testutil::MemoryApplication app;
    ConnectionFlags flags;
    LogCapture log;
};

TEST_F(TLSTransportTest, HandshakeAndFramingOverTls) {
    auto hub = startHub(tlsHubOptions(kit));
    TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
    t.setConnection(&flags);
    EXPECT_TRUE(t.isClosed());
    ASSERT_EQ(t.connect(), "") << log.all();
    EXPECT_EQ(t.getPeerAddressString(), "127.0.0.1");
    wxString info = t.getPeerCertificateInfo();
    EXPECT_NE(info.Find("CN=simhub"), wxNOT_FOUND) << info;
    EXPECT_NE(info.Find("CN=Harlune Test CA"), wxNOT_FOUND) << info;
    EXPECT_EQ(info.find_first_of("\t\r\n"), wxString::npos);

    pingPong(t);

    // The device records come LZ4-compressed inside the TLS stream.
    uint8_t* frameBuffer = nullptr;
    uint32_t capacity = 0;
    ASSERT_TRUE(t.sendMsg(MessageHeader::allocate(MSG_DEVICE_LIST_REQUEST, 0), frameBuffer, capacity));
    for (int i = 0; i < 3; ++i) {
        MessagePtr record(t.readMsg());
        ASSERT_NE(record, nullptr) << log.all();
        EXPECT_EQ(record->type, MSG_DEVICE_INFO);
        EXPECT_EQ(uint32_t(record->length), 499u);
    }

    // Messages larger than one TLS record, compressible and not, arrive whole.
    std::mt19937 random(7);
    for (bool compressible : {true, false}) {
        SCOPED_TRACE(compressible);
        const uint32_t length = 200000;
        MessageHeader* big = MessageHeader::allocate(200, length);
        for (uint32_t i = 0; i < length; ++i)
            big->payload()[i] = compressible ? uint8_t(i / 1000) : uint8_t(random());
        std::vector<uint8_t> sent(big->bytes(), big->bytes() + 33 + length);
        hub->clearReceived();
        ASSERT_TRUE(t.sendMsg(big, frameBuffer, capacity));
        HubMessage got;
        ASSERT_TRUE(hub->waitForMessage(200, 20000, &got));
        EXPECT_EQ(got.bytes, sent);
    }
    std::free(frameBuffer);

    t.close();
    t.freeBuffers();
    EXPECT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
    EXPECT_TRUE(hub->faults().empty());
}

TEST_F(TLSTransportTest, RefusalsGiveTheirTexts) {
    auto hub = startHub(tlsHubOptions(kit));
    auto rogue = startHub(tlsHubOptions(kit, false, true));
    const int port = hub->port();
    uint16_t closedPort = 0;
    ::close(listenLoopback(closedPort));

    const wxString caHint = ". Double-check the setting USB Hubs->Advanced Settings->Certificate Authority File";
    struct Case {
        const char* what;
        std::string caFile;
        std::string clientCert;
        int port;
        wxString expected;
    };
    const std::vector<Case> cases = {
        {"no CA file", "", "", port,
         wxString::Format("You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:%d. In the "
                          "client right click USB Hubs->Advanced Settings->Certificate Authority File",
                          port)},
        {"hub certificate from another CA", kit.ca, "", rogue->port(),
         wxString::Format("Error -0x2700 during SSL handshake when connecting to 127.0.0.1:%d, %s", rogue->port(),
                          tlsText(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED))},
        {"trusting only the other CA", kit.otherCa, "", port,
         wxString::Format("Error -0x2700 during SSL handshake when connecting to 127.0.0.1:%d, %s", port,
                          tlsText(MBEDTLS_ERR_X509_CERT_VERIFY_FAILED))},
        {"CA file missing", kit.dir + "/absent.pem", "", port,
         wxString::Format("Error -0x3e00 loading CA certificate when connecting to 127.0.0.1:%d, %s", port,
                          tlsText(MBEDTLS_ERR_PK_FILE_IO_ERROR)) +
             caHint},
        {"client certificate file missing", kit.ca, kit.dir + "/absent.pem", port,
         wxString::Format("Error -0x3e00 loading client certificate when connecting to 127.0.0.1:%d, %s", port,
                          tlsText(MBEDTLS_ERR_PK_FILE_IO_ERROR))},
        {"no entry for this hub", kit.ca, "xhubA:17601|/a.pem", port, "Invalid SSLClientCert path xhubA:17601|/a.pem"},
        {"nobody listening", kit.ca, "", closedPort,
         wxString::Format("Error -0x0044 calling ssl net connect to 127.0.0.1:%d, %s", closedPort,
                          tlsText(MBEDTLS_ERR_NET_CONNECT_FAILED))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.configWriteString("/General/SSLCAFile", c.caFile);
        app.configWriteString("/General/SSLClientCert", c.clientCert);
        size_t sessionsBefore = hub->sessionCount();
        TCPTransport t(-1, &app, "127.0.0.1", c.port, true);
        t.setConnection(&flags);
        EXPECT_EQ(t.connect().ToStdString(), c.expected.ToStdString());
        EXPECT_EQ(t.getPeerCertificateInfo(), "");
        if (c.port == port && !c.expected.StartsWith("Error -0x2700")) {
            EXPECT_EQ(hub->sessionCount(), sessionsBefore) << "refused before any connection";
        }
        t.close();
        t.freeBuffers();
    }
    // Plain connections do not need the CA file.
    app.configWriteString("/General/SSLCAFile", "");
    SimHub plain;
    ASSERT_TRUE(plain.start());
    TCPTransport p(-1, &app, "127.0.0.1", plain.port(), false);
    EXPECT_EQ(p.connect(), "");
    p.close();
}

TEST_F(TLSTransportTest, HubRequiringAClientCertificate) {
    auto hub = startHub(tlsHubOptions(kit, true));
    struct Case {
        const char* what;
        std::string clientCert;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{"none", "", false},
                                           {"from another CA", kit.clientOther, false},
                                           {"from the hub's CA", kit.clientA, true}}) {
        SCOPED_TRACE(c.what);
        app.configWriteString("/General/SSLClientCert", c.clientCert);
        hub->clearReceived();
        size_t index = hub->sessionCount();
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        t.setConnection(&flags);
        wxString text = t.connect();
        if (c.accepted) {
            ASSERT_EQ(text, "");
            pingPong(t);
            EXPECT_EQ(hub->session(index)->tlsPeerSubject(), "CN=client-a");
        } else {
            // The hub refuses in the handshake, or right after it when the
            // client's last flight had already gone out.
            if (text.empty()) {
                uint8_t* frameBuffer = nullptr;
                uint32_t capacity = 0;
                MessageHeader* ping = MessageHeader::allocate(MSG_PING, 0);
                if (!t.sendMsg(ping, frameBuffer, capacity))
                    MessageHeader::release(ping);
                std::free(frameBuffer);
                EXPECT_EQ(t.readMsg(), nullptr);
            } else {
                EXPECT_TRUE(text.StartsWith("Error -0x")) << text;
                EXPECT_NE(text.Find("during SSL handshake when connecting to 127.0.0.1"), wxNOT_FOUND) << text;
            }
            EXPECT_TRUE(hub->waitFor([&] { return hub->faults().size() > 0; }, 20000));
            EXPECT_TRUE(hub->receivedOfType(HUB_PING).empty());
        }
        t.close();
        t.freeBuffers();
    }
}

TEST_F(TLSTransportTest, ClientCertificateChosenByHostAndPort) {
    struct Case {
        const char* setting;
        const char* host;
        int port;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"hubA:17601|/a.pem,/d.pem", "HUBA", 17601, "/a.pem"},
        {"hubA:17601|/a.pem,/d.pem", "hubB", 17601, "/d.pem"},
        {"hubA:17601|/a.pem,/d.pem", "hubA", 17602, "/d.pem"},
        {"/d.pem,hubA:17601|/a.pem", "hubA", 17601, "/a.pem"},
        {"xhubA:17601|/x.pem,hubA:17601|/a.pem", "hubA", 17601, "/a.pem"},
        {"xhubA:17601|/a.pem", "hubA", 17601, ""},
        {"HubA:17601|/Certs/A.pem", "huba", 17601, "/Certs/A.pem"},
        {"hubA:17601|/a.pem,hubB:1|/b.pem", "hubB", 1, "/b.pem"},
        {"hubA:1760|/a.pem,/d.pem", "hubA", 17601, "/d.pem"},
        {"hubA:17601|/a.pem,,/d.pem", "hubB", 17601, "/d.pem"},
        {"", "hubA", 17601, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " for " + c.host + ":" + std::to_string(c.port));
        TCPTransport t(-1, &app, c.host, c.port, true);
        EXPECT_EQ(t.selectAppropriateSSLClientCert(c.setting), c.path);
        if (*c.path) {
            EXPECT_TRUE(log.has(wxLOG_Message, std::string("Using ClientSSLCert at ") + c.path));
        }
    }

    // Over the wire: the hub named by the entry sees that certificate, any
    // other hub the default one.
    auto hubA = startHub(tlsHubOptions(kit, true));
    auto hubB = startHub(tlsHubOptions(kit, true));
    app.configWriteString("/General/SSLClientCert",
                          wxString::Format("127.0.0.1:%d|%s,%s", hubA->port(), kit.clientA, kit.clientD));
    for (SimHub* hub : {hubA.get(), hubB.get()}) {
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        t.setConnection(&flags);
        ASSERT_EQ(t.connect(), "") << log.all();
        pingPong(t);
        t.close();
        t.freeBuffers();
    }
    EXPECT_EQ(hubA->session(0)->tlsPeerSubject(), "CN=client-a");
    EXPECT_EQ(hubB->session(0)->tlsPeerSubject(), "CN=client-d");
}

TEST_F(TLSTransportTest, EncryptedClientKeyAsksForItsPasswordOnce) {
    auto hub = startHub(tlsHubOptions(kit, true));
    app.configWriteString("/General/SSLClientCert", kit.clientEncrypted);
    const std::string path = kit.clientEncrypted;
    PasswordResponder responder;

    // Three wrong answers: refused with its text before any connection.
    std::vector<wxString> wrong;
    for (const std::string& w : CertificateKit::wrongPasswords())
        wrong.push_back(w);
    responder.setAnswers(wrong);
    {
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        EXPECT_EQ(connectPumping(t), "Error: Password incorrect for client certificate " + path);
    }
    ASSERT_EQ(responder.prompts.size(), 3u);
    for (const wxString& prompt : responder.prompts)
        EXPECT_EQ(prompt, "Enter the SSL certificate password:");
    EXPECT_TRUE(log.has(wxLOG_Message, "Password is required for Client Certificate " + path));
    EXPECT_TRUE(log.has(wxLOG_Message, "Invalid password for Client Certificate " + path));
    EXPECT_EQ(hub->sessionCount(), 0u);

    // A cancelled prompt counts as an attempt without password; then the
    // right one opens the key.
    responder.prompts.clear();
    responder.setAnswers({"", CertificateKit::KEY_PASSWORD});
    {
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        t.setConnection(&flags);
        ASSERT_EQ(connectPumping(t), "") << log.all();
        pingPong(t);
        t.close();
        t.freeBuffers();
    }
    EXPECT_EQ(responder.prompts.size(), 2u);

    // The next connections that use the file, to this hub and another, open
    // the key with the remembered password.
    auto other = startHub(tlsHubOptions(kit, true));
    responder.prompts.clear();
    responder.setAnswers({});
    for (SimHub* h : {hub.get(), other.get()}) {
        TCPTransport t(-1, &app, "127.0.0.1", h->port(), true);
        t.setConnection(&flags);
        ASSERT_EQ(connectPumping(t), "") << log.all();
        pingPong(t);
        t.close();
        t.freeBuffers();
    }
    EXPECT_TRUE(responder.prompts.empty());
    EXPECT_EQ(hub->session(1)->tlsPeerSubject(), "CN=client-encrypted");
    EXPECT_EQ(other->session(0)->tlsPeerSubject(), "CN=client-encrypted");
}

TEST_F(TLSTransportTest, NobodyToAskForTheKeyPassword) {
    auto hub = startHub(tlsHubOptions(kit, true));
    app.configWriteString("/General/SSLClientCert", kit.clientEncrypted);
    PasswordResponder responder({CertificateKit::KEY_PASSWORD});
    const wxString expected =
        "Error, password required for certificate " + wxString(kit.clientEncrypted) + ", but none provided";

    // A daemon asks nobody: the answer is no password, at once, without the
    // main thread (which does not run its loop here).
    app.daemonMode = true;
    {
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        auto pending = std::async(std::launch::async, [&] { return t.connect(); });
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(pending.get(), expected);
    }
    // The main thread cannot wait for itself either.
    app.daemonMode = false;
    {
        TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
        EXPECT_EQ(t.connect(), expected);
    }
    testutil::pumpFor(50);
    EXPECT_TRUE(responder.prompts.empty());
    EXPECT_EQ(hub->sessionCount(), 0u);
}

TEST_F(TLSTransportTest, SilentServerAndCloseDuringTheHandshake) {
    // A listener that accepts (through its backlog) and never answers.
    uint16_t port = 0;
    int l = listenLoopback(port);
    ASSERT_GE(l, 0);

    // Closed from another thread while the handshake waits: it ends with
    // the stream's end rather than the read time-out.
    {
        TCPTransport t(-1, &app, "127.0.0.1", port, true);
        t.setConnection(&flags);
        auto pending = std::async(std::launch::async, [&] { return t.connect(); });
        // The handshake waits once its first message has arrived here.
        pollfd listener{l, POLLIN, 0};
        ASSERT_EQ(::poll(&listener, 1, 60000), 1);
        const int accepted = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        pollfd hello{accepted, POLLIN, 0};
        EXPECT_EQ(::poll(&hello, 1, 60000), 1) << "no handshake message";
        t.close();
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        wxString text = pending.get();
        EXPECT_TRUE(text.StartsWith("Error -0x")) << text;
        EXPECT_NE(text.Find("during SSL handshake when connecting to"), wxNOT_FOUND) << text;
        EXPECT_FALSE(text.StartsWith("Error -0x6800")) << text;
        t.freeBuffers();
        ::close(accepted);
    }
    // Left alone, it fails with the read time-out.
    {
        TCPTransport t(-1, &app, "127.0.0.1", port, true);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(t.connect(), wxString::Format("Error -0x6800 during SSL handshake when connecting to 127.0.0.1:%d, %s",
                                                port, tlsText(MBEDTLS_ERR_SSL_TIMEOUT)));
        EXPECT_GE(std::chrono::steady_clock::now() - started,
                  std::chrono::milliseconds(TCPTransport::SSL_READ_TIMEOUT_MS - 500));
    }
    ::close(l);
}

TEST_F(TLSTransportTest, CloseThatComesBeforeTheConnectIsNotLost) {
    // The connection's close may run before its connect thread has a
    // descriptor to shut down; the stream must end all the same instead of
    // staying open with nobody reading it.
    auto hub = startHub(tlsHubOptions(kit));
    SimHub plainHub;
    ASSERT_TRUE(plainHub.start());
    for (bool secure : {true, false}) {
        SCOPED_TRACE(secure ? "TLS" : "plain");
        TCPTransport t(-1, &app, "127.0.0.1", secure ? hub->port() : plainHub.port(), secure);
        t.setConnection(&flags);
        t.close();
        wxString text = t.connect();
        if (secure) {
            EXPECT_NE(text.Find("during SSL handshake when connecting to 127.0.0.1"), wxNOT_FOUND) << text;
        } else {
            EXPECT_EQ(text, "");
            EXPECT_EQ(t.readMsg(), nullptr);
        }
        t.freeBuffers();
    }
    EXPECT_TRUE(plainHub.waitFor([&] { return plainHub.sessionCount() == 1 && !plainHub.session(0)->isOpen(); },
                                 20000));
}

TEST_F(TLSTransportTest, SocketOpenedByTheServer) {
    // Succeeds: the handshake runs in connect(), never in the constructor
    // (which runs on the thread that accepted the socket).
    {
        auto hub = startHub(tlsHubOptions(kit));
        int s = connectTo(hub->port());
        ASSERT_GE(s, 0);
        TCPTransport t(s, &app, "127.0.0.1", hub->port(), true);
        t.setConnection(&flags);
        EXPECT_FALSE(t.isClosed());
        EXPECT_TRUE(t.needsConnect());
        EXPECT_EQ(t.connect(), wxString());
        EXPECT_FALSE(t.needsConnect());
        EXPECT_EQ(t.getPeerAddressString(), "127.0.0.1");
        EXPECT_NE(t.getPeerCertificateInfo().Find("CN=simhub"), wxNOT_FOUND);
        pingPong(t);
        t.close();
        t.freeBuffers();
        EXPECT_TRUE(hub->faults().empty());
    }

    // Fails: connect() answers the error text, and the transport's reads
    // and writes then fail at once; nothing passes in the clear.
    struct Case {
        const char* what;
        bool rogue;
        std::string caFile;
        const char* logged;
    };
    for (const Case& c : std::vector<Case>{
             {"hub certificate from another CA", true, kit.ca, "Reverse SSL Error -0x2700 during SSL handshake when connecting to 127.0.0.1:%d, "},
             {"no CA file", false, "", "You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:%d."}}) {
        SCOPED_TRACE(c.what);
        app.configWriteString("/General/SSLCAFile", c.caFile);
        auto hub = startHub(tlsHubOptions(kit, false, c.rogue));
        int s = connectTo(hub->port());
        ASSERT_GE(s, 0);
        TCPTransport t(s, &app, "127.0.0.1", hub->port(), true);
        t.setConnection(&flags);
        const wxString text = t.connect();
        EXPECT_TRUE(text.StartsWith(wxString::Format(c.logged, hub->port()))) << text;
        EXPECT_FALSE(t.isClosed());
        uint8_t* frameBuffer = nullptr;
        uint32_t capacity = 0;
        MessageHeader* ping = MessageHeader::allocate(MSG_PING, 0);
        EXPECT_FALSE(t.sendMsg(ping, frameBuffer, capacity));
        MessageHeader::release(ping);
        std::free(frameBuffer);
        EXPECT_EQ(t.readMsg(), nullptr);
        EXPECT_EQ(t.getLastSSLError(), MBEDTLS_ERR_SSL_BAD_INPUT_DATA);
        EXPECT_EQ(t.getPeerCertificateInfo(), "");
        EXPECT_EQ(t.getPeerAddressString(), "127.0.0.1");
        t.close();
        t.freeBuffers();
        EXPECT_TRUE(hub->received().empty());
    }
}

TEST_F(TLSTransportTest, SendsWhileAnotherThreadIsBlockedReading) {
    auto hub = startHub(tlsHubOptions(kit));
    TCPTransport t(-1, &app, "127.0.0.1", hub->port(), true);
    flags.connectionId = 5;
    t.setConnection(&flags);
    ASSERT_EQ(t.connect(), "") << log.all();
    ASSERT_NE(hub->waitForSession(20000), nullptr);

    // The receive thread: counts ping replies and the hub's own messages
    // until the stream ends.
    std::atomic<int> acks{0}, pushed{0};
    std::atomic<pid_t> readerThread{0};
    std::thread reader([&] {
        readerThread = ::gettid();
        while (MessageHeader* m = t.readMsg()) {
            if (m->type == MSG_PING_ACK)
                ++acks;
            else if (m->type == 201)
                ++pushed;
            MessageHeader::release(m);
        }
    });

    // The reader is blocked (the hub says nothing); a send still goes out.
    EXPECT_TRUE(hub->waitFor([&] { return readerThread != 0 && waitsInPoll(readerThread); }, 20000))
        << "the reader never waited for the hub";
    uint8_t* frameBuffer = nullptr;
    uint32_t capacity = 0;
    ASSERT_TRUE(t.sendMsg(MessageHeader::allocate(200, 16), frameBuffer, capacity));
    EXPECT_TRUE(hub->waitForMessage(200, 20000));
    EXPECT_EQ(acks, 0);

    // Both directions at once, with a third thread asking about the peer.
    const int rounds = 300;
    std::atomic<bool> asking{true};
    std::thread observer([&] {
        while (asking) {
            EXPECT_EQ(t.getPeerAddressString(), "127.0.0.1");
            EXPECT_FALSE(t.getPeerCertificateInfo().empty());
        }
    });
    std::thread pusher([&] {
        auto session = hub->session(0);
        for (int i = 0; i < rounds; ++i)
            session->send(HubMessage(201, uint32_t(i % 700)));
    });
    for (int i = 0; i < rounds; ++i)
        ASSERT_TRUE(t.sendMsg(MessageHeader::allocate(MSG_PING, 0), frameBuffer, capacity));
    pusher.join();
    EXPECT_TRUE(hub->waitFor([&] { return acks == rounds && pushed == rounds; }, 60000))
        << acks << " acks, " << pushed << " pushed";
    asking = false;
    observer.join();

    // A close from yet another thread ends the blocked reader.
    std::thread closer([&] { t.close(); });
    closer.join();
    reader.join();
    std::free(frameBuffer);
    t.freeBuffers();
    EXPECT_TRUE(hub->faults().empty());
}

TEST_F(TLSTransportTest, ConnectionLogsInOverTls) {
    // The whole way: a hub that wants a client certificate, an encrypted key
    // whose password the main thread is asked for while the connection's
    // connect thread waits, the login and its reply, the device list, close.
    SimHubOptions hubOptions = tlsHubOptions(kit, true);
    hubOptions.devices = SimDevice::defaultSet(2);
    auto hub = startHub(hubOptions);
    app.configWriteString("/General/SSLClientCert",
                          wxString::Format("127.0.0.1:%d|%s", hub->port(), kit.clientEncrypted));
    PasswordResponder responder({CertificateKit::KEY_PASSWORD});
    conntest::ManagerDouble manager(&app);
    Connection* c = manager.add(new TCPTransport(-1, &app, "127.0.0.1", hub->port(), true));
    ASSERT_TRUE(manager.waitForState(1, Connection::CONNECTION_CONNECTED | Connection::CONNECTION_LOGGED_IN))
        << log.all();
    EXPECT_EQ(responder.prompts.size(), 1u);
    ASSERT_TRUE(hub->waitForMessage(HUB_DEVICE_LIST_REQUEST, 20000));
    EXPECT_EQ(hub->session(0)->tlsPeerSubject(), "CN=client-encrypted");
    EXPECT_EQ(hub->receivedOfType(HUB_CLIENT_LOGIN).size(), 1u);
    EXPECT_FALSE(hub->session(0)->loginUser().empty());

    const ConnectionEvent e = manager.latest(1);
    EXPECT_TRUE(e.secure);
    EXPECT_FALSE(e.error);
    EXPECT_EQ(e.serverName, "SimHub");
    EXPECT_NE(c->getPeerCertificateInfo().Find("CN=simhub"), wxNOT_FOUND);
    EXPECT_EQ(c->getPeerAddressString(), "127.0.0.1");

    AppEventBus::postConnectionId(APP_EVENT_CLOSE_CONNECTION, 1);
    ASSERT_TRUE(manager.waitUntilDeleted(1));
    EXPECT_TRUE(hub->waitFor([&] { return !hub->session(0)->isOpen(); }, 20000));
    EXPECT_TRUE(hub->faults().empty());
}

} // namespace
