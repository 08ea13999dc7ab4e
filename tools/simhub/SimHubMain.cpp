// simhub: a simulated USB server on loopback for tests and benchmarks.
// See README.md for the command line.

#include "HubControlService.h"
#include "SimHub.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: simhub [options]\n"
                 "  --listen ADDR            numeric address to listen on (repeatable; default 127.0.0.1)\n"
                 "  --port N                 port (default 0: a free one)\n"
                 "  --devices N              number of simulated devices (default 3)\n"
                 "  --name TEXT              server name (default SimHub)\n"
                 "  --serial TEXT            server serial (default SIM-0000-0001)\n"
                 "  --in-use ADDR,CLIENT,HOST,IP[,hidden]\n"
                 "                           device ADDR is in use by another client: its user name,\n"
                 "                           host name and IPv4 or IPv6 address (repeatable)\n"
                 "  --nickname ADDR,TEXT     nickname of device ADDR (repeatable)\n"
                 "  --protocol-version N     version byte of the login reply (default 8)\n"
                 "  --login-length N         payload length of the login reply, 187..724 (default 724)\n"
                 "  --device-length N        payload length of device records, 226..499 (default 499)\n"
                 "  --compress MODE          plain, lz4 or auto (default auto)\n"
                 "  --compression-limit N    auto compresses messages longer than N (default 384)\n"
                 "  --no-login-reply         do not answer the login\n"
                 "  --no-ping-reply          do not answer pings\n"
                 "  --time-request           ask for the client's clock after the login\n"
                 "  --tls-cert FILE          speak TLS with this certificate chain (key in it or --tls-key)\n"
                 "  --tls-key FILE           the certificate's private key\n"
                 "  --tls-client-ca FILE     require client certificates from these authorities\n"
                 "  --control                answer control requests like a hub (lists, renames, passwords...)\n"
                 "  --connect HOST:PORT      also connect out to a client's reverse listener (numeric\n"
                 "                           host, IPv6 in brackets; repeatable)\n"
                 "  --record                 keep received messages (memory grows)\n"
                 "  --verbose                one line per received message on stderr\n"
                 "  --help                   this text\n"
                 "Prints \"PORT <n>\" on standard output once it listens; runs until SIGINT or SIGTERM.\n");
}

bool number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < min || v > max)
        return false;
    out = v;
    return true;
}

// "ADDR,REST": the device address and the text after the first comma.
bool addressAndRest(const std::string& text, uint32_t& address, std::string& rest) {
    const size_t comma = text.find(',');
    long value = 0;
    if (comma == std::string::npos || !number(text.substr(0, comma).c_str(), 0, 0xFFFFFFFFL, value))
        return false;
    address = uint32_t(value);
    rest = text.substr(comma + 1);
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

// A device in use by a client other than the one that logs in: the state's
// in-use bit, a bound-connection id that is not the login reply's, and the
// other client's user name, host name and address.
bool markInUse(SimDevice& device, const std::string& spec, std::string& error) {
    const std::vector<std::string> f = splitCommas(spec);
    if (f.size() < 3 || f.size() > 4 || (f.size() == 4 && f[3] != "hidden")) {
        error = "needs ADDR,CLIENT,HOST,IP[,hidden]";
        return false;
    }
    device.boundConnectionIp = {};
    device.boundConnectionIp6 = {};
    if (inet_pton(AF_INET, f[2].c_str(), device.boundConnectionIp.data()) != 1 &&
        inet_pton(AF_INET6, f[2].c_str(), device.boundConnectionIp6.data()) != 1) {
        error = "'" + f[2] + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    device.state = 3;
    device.clientId = f[0];
    device.boundClientHostname = f[1];
    device.hideClientInfo = f.size() == 4;
    device.boundConnectionUUID = {{0x0c, 0x11, 0xe2, 0x70, 0x07, 0x4e, 0x40, 0x00,
                                   0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(device.address)}};
    return true;
}

} // namespace

int main(int argc, char** argv) {
    SimHubOptions options;
    options.recordMessages = false;
    bool listenGiven = false;
    bool control = false;
    std::vector<std::pair<std::string, uint16_t>> connectTo;
    // Device changes wait until every option is read, since --devices
    // replaces the set.
    std::vector<std::pair<std::string, std::string>> deviceChanges;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "simhub: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        auto num = [&](const char* name, long min, long max) {
            long v;
            const char* t = value(name);
            if (!number(t, min, max, v)) {
                std::fprintf(stderr, "simhub: %s: '%s' is not a number from %ld to %ld\n", name, t, min, max);
                std::exit(2);
            }
            return v;
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--listen") {
            if (!listenGiven)
                options.listenAddresses.clear();
            listenGiven = true;
            options.listenAddresses.push_back(value("--listen"));
        } else if (a == "--port") {
            options.port = uint16_t(num("--port", 0, 65535));
        } else if (a == "--devices") {
            options.devices = SimDevice::defaultSet(int(num("--devices", 0, 10000)));
        } else if (a == "--name") {
            options.serverName = value("--name");
        } else if (a == "--serial") {
            options.serverSerial = value("--serial");
        } else if (a == "--in-use" || a == "--nickname") {
            deviceChanges.emplace_back(a, value(a.c_str()));
        } else if (a == "--protocol-version") {
            options.protocolVersion = uint8_t(num("--protocol-version", 0, 255));
        } else if (a == "--login-length") {
            options.loginAckLength = uint32_t(num("--login-length", 187, 724));
        } else if (a == "--device-length") {
            options.deviceInfoLength = uint32_t(num("--device-length", 226, 499));
        } else if (a == "--compress") {
            std::string m = value("--compress");
            if (m == "plain")
                options.compression = HubWire::Compression::Plain;
            else if (m == "lz4")
                options.compression = HubWire::Compression::Lz4;
            else if (m == "auto")
                options.compression = HubWire::Compression::Auto;
            else {
                std::fprintf(stderr, "simhub: --compress: '%s' is not plain, lz4 or auto\n", m.c_str());
                return 2;
            }
        } else if (a == "--compression-limit") {
            options.compressionLimit = uint32_t(num("--compression-limit", 0, 52428800));
        } else if (a == "--no-login-reply") {
            options.answerLogin = false;
        } else if (a == "--no-ping-reply") {
            options.answerPings = false;
        } else if (a == "--time-request") {
            options.timeRequestAfterLogin = true;
        } else if (a == "--tls-cert") {
            options.tlsCertificateFile = value("--tls-cert");
        } else if (a == "--tls-key") {
            options.tlsKeyFile = value("--tls-key");
        } else if (a == "--tls-client-ca") {
            options.tlsClientCaFile = value("--tls-client-ca");
        } else if (a == "--control") {
            control = true;
        } else if (a == "--connect") {
            const std::string target = value("--connect");
            const size_t colon = target.rfind(':');
            long port = 0;
            if (colon == std::string::npos || !number(target.c_str() + colon + 1, 1, 65535, port)) {
                std::fprintf(stderr, "simhub: --connect needs HOST:PORT, not '%s'\n", target.c_str());
                return 2;
            }
            std::string host = target.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            connectTo.emplace_back(host, uint16_t(port));
        } else if (a == "--record") {
            options.recordMessages = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            std::fprintf(stderr, "simhub: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // The program's devices are plugged in: a record with state 0 would
    // tell the client that the device has gone.
    for (SimDevice& device : options.devices) {
        if (device.state == 0)
            device.state = 1;
    }
    for (const auto& change : deviceChanges) {
        uint32_t address = 0;
        std::string rest;
        std::string error = change.first == "--in-use" ? "needs ADDR,CLIENT,HOST,IP[,hidden]" : "needs ADDR,TEXT";
        bool ok = addressAndRest(change.second, address, rest);
        auto device = std::find_if(options.devices.begin(), options.devices.end(),
                                   [address](const SimDevice& d) { return d.address == address; });
        if (ok && device == options.devices.end()) {
            ok = false;
            error = "no device has the address " + std::to_string(address);
        }
        if (ok && change.first == "--in-use")
            ok = markInUse(*device, rest, error);
        else if (ok)
            device->nickname = rest;
        if (!ok) {
            std::fprintf(stderr, "simhub: %s '%s': %s\n", change.first.c_str(), change.second.c_str(), error.c_str());
            return 2;
        }
    }

    // Signals are taken by sigwait below; the hub's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimHub hub(options);
    HubControlService controlService;
    if (control)
        controlService.install(hub);
    std::string error;
    if (!hub.start(&error)) {
        std::fprintf(stderr, "simhub: cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %u\n", unsigned(hub.port()));
    std::fflush(stdout);
    for (const auto& target : connectTo) {
        if (!hub.connectOut(target.first, target.second, &error)) {
            std::fprintf(stderr, "simhub: cannot connect out: %s\n", error.c_str());
            hub.stop();
            return 1;
        }
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    hub.stop();
    std::fprintf(stderr, "simhub: %llu messages, %llu bytes received\n",
                 (unsigned long long)hub.totalMessages.load(), (unsigned long long)hub.totalBytes.load());
    return 0;
}
