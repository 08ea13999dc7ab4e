#pragma once

#include "HubWire.h"
#include "SimDevice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Everything a simulated hub is started with. Tests change fields before
// start(); the command line of the simhub program maps onto them.
class SimHubOptions {
public:
    // Listening addresses (numeric); port 0 picks a free port, shared by all.
    std::vector<std::string> listenAddresses{"127.0.0.1"};
    uint16_t port = 0;

    // The identity sent in the login reply.
    uint8_t protocolVersion = 8;
    std::string serverName = "SimHub";
    std::string serverSerial = "SIM-0000-0001";
    std::array<uint8_t, 16> uuid{{0x51, 0x4d, 0x48, 0x55, 0x42, 0x00, 0x40, 0x00,
                                  0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    uint8_t major = 6, minor = 2, revision = 0;
    bool remoteAdmin = false;
    std::string hostname = "simhub";
    std::string interfaceName = "lo";
    bool ondrelAvailable = false, ondrelEnabled = false;
    std::array<uint8_t, 16> ondrelId{};
    std::array<uint8_t, 4> ondrelPin{};
    uint8_t ondrelAuthorized = 0;
    bool uaspSupported = true;
    // Payload length L of the login reply (187 to 724 model hub versions).
    uint32_t loginAckLength = 724;
    bool answerLogin = true;

    bool answerPings = true;
    // Ask the client for its clock right after the login reply.
    bool timeRequestAfterLogin = false;

    std::vector<SimDevice> devices = SimDevice::defaultSet(3);
    uint32_t deviceInfoLength = SimDevice::FULL_RECORD_LENGTH;

    // How the hub frames what it sends.
    HubWire::Compression compression = HubWire::Compression::Auto;
    uint32_t compressionLimit = 384;

    // TLS: with a certificate file the hub speaks TLS only. The key may sit
    // in the certificate file (keyFile empty) and may be encrypted. A client
    // CA file makes a client certificate from those authorities required.
    std::string tlsCertificateFile;
    std::string tlsKeyFile;
    std::string tlsKeyPassword;
    std::string tlsClientCaFile;
    // How long a session waits for the client to finish the handshake.
    int tlsHandshakeTimeoutMs = 10000;

    // Keep every received message for inspection (off for benchmarks).
    bool recordMessages = true;
    // Print one line per received message to standard error.
    bool verbose = false;
};
