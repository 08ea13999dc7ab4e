// simhub: a simulated USB server on loopback for trying the client without
// hardware, for tests and for benchmarks. By default it listens on the
// client's hub port and serves two devices that can be used: a full-speed
// interrupt device (hub address 101, 1209:4861) and a high-speed bulk device
// (hub address 102, 1209:4862). See README.md for the command line.
//
// Prints "PORT <n>" once it listens and runs until SIGINT or SIGTERM.
// SIGUSR1 plugs in the hidden devices: their records are announced then.
// SIGUSR2 sends the administration package (--admin-package) to every
// connected client unasked, as a hub may.
// --record appends every received message to FILE as one line, written as
// it arrives: the milliseconds since the hub started, a blank, and the
// message (header and payload) in lower-case hexadecimal digits, so that a
// script can compare requests byte for byte and see when they came.

#include "HubControlService.h"
#include "HubServerMessages.h"
#include "SimHub.h"
#include "SimIsoDevice.h"
#include "SimUsbService.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The port on which the client looks for a hub that is given without one.
constexpr uint16_t DEFAULT_HUB_PORT = 17602;
// Where --iso puts the isochronous device, after the two standard ones.
constexpr uint32_t ISO_DEVICE_ADDRESS = 103;

// The ranges in this text repeat by hand what main checks, so an option changed there has to be
// changed here too. --help prints it to stdout and badOption to stderr, which keeps stdout free
// for a script that waits for the PORT line.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: simhub [options]\n"
                 "A simulated USB server. By default it listens on 127.0.0.1:17602, the client's hub\n"
                 "port (\"kdclient -t MANUAL HUB ADD,127.0.0.1\" finds it), and serves two devices that\n"
                 "can be used: 101 (interrupt, 1209:4861) and 102 (bulk, 1209:4862).\n"
                 "\n"
                 "  --listen ADDR            numeric address to listen on (repeatable; default 127.0.0.1)\n"
                 "  --port N                 port (default 17602; 0: a free one)\n"
                 "  --name TEXT              server name (default SimHub)\n"
                 "  --serial TEXT            server serial (default SIM-0000-0001)\n"
                 "  --devices N              N devices that are only listed (addresses 1..N), instead of\n"
                 "                           the two usable ones\n"
                 "  --iso                    also serve the isochronous device 103 (1209:4863) that can be used\n"
                 "  --hidden ADDR            keep device ADDR out of the list until the hub gets SIGUSR1\n"
                 "                           (repeatable)\n"
                 "  --password ADDR:TEXT     device ADDR needs this password\n"
                 "  --password-user ADDR:TEXT  the same, and the client may offer a user name\n"
                 "  --refuse ADDR:STATUS[:COUNT]\n"
                 "                           answer the next COUNT use requests of ADDR (default: all)\n"
                 "                           with STATUS instead of binding the device\n"
                 "  --in-use ADDR,CLIENT,HOST,IP[,hidden]\n"
                 "                           the record of device ADDR shows it in use by another client:\n"
                 "                           its user name, host name and IPv4 or IPv6 address (repeatable)\n"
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
                 "  --control                answer control requests like a hub (lists, renames, port power...)\n"
                 "  --admin-package FILE     offer remote administration and send FILE, an enciphered\n"
                 "                           administration package, when the client asks (implies --control)\n"
                 "                           or, unasked, to every client when the hub gets SIGUSR2\n"
                 "  --admin-password TEXT    the hub's administrator password: remote execution requests\n"
                 "                           deciphered under it are answered with their own three strings,\n"
                 "                           and password changes replace it (implies --control)\n"
                 "  --connect HOST:PORT      also connect out to a client's reverse listener (numeric\n"
                 "                           host, IPv6 in brackets; repeatable)\n"
                 "  --record FILE            append every received message to FILE (milliseconds since\n"
                 "                           the start, then the message in hexadecimal)\n"
                 "  --verbose                one line per received message on standard error\n"
                 "  --help                   this text\n"
                 "Prints \"PORT <n>\" on standard output once it listens; runs until SIGINT or SIGTERM.\n");
}

// Accepts the text only when the whole of it is a decimal number from min to max. strtol reports
// overflow through errno, which is why errno is cleared first; end == text rejects empty input and
// *end rejects a tail as in "12x". On failure out keeps its old value.
bool number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < min || v > max)
        return false;
    out = v;
    return true;
}

// "ADDR<separator>REST": the device address and the text after the first
// separator.
bool addressAndRest(const std::string& text, char separator, uint32_t& address, std::string& rest) {
    // Cutting at the first separator leaves later ones in the rest: "101:a:b" with ':' gives the
    // address 101 and the rest "a:b".
    const size_t at = text.find(separator);
    long value = 0;
    if (at == std::string::npos || !number(text.substr(0, at).c_str(), 0, 0xFFFFFFFFL, value))
        return false;
    address = uint32_t(value);
    rest = text.substr(at + 1);
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma, npos - start is a count past the end, which substr cuts to the
        // rest of the text. Empty fields are kept, so "a,,b" gives three fields and an empty text
        // gives one.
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
    // The address has already been taken off, so the fields are client, host, IP and perhaps
    // hidden. A name cannot contain a comma, as that would shift the fields or raise their count.
    const std::vector<std::string> f = splitCommas(spec);
    if (f.size() < 3 || f.size() > 4 || (f.size() == 4 && f[3] != "hidden")) {
        error = "needs ADDR,CLIENT,HOST,IP[,hidden]";
        return false;
    }
    // Both addresses are cleared first, so a second --in-use for the same device cannot leave an
    // IPv4 and an IPv6 address side by side.
    device.boundConnectionIp = {};
    device.boundConnectionIp6 = {};
    if (inet_pton(AF_INET, f[2].c_str(), device.boundConnectionIp.data()) != 1 &&
        inet_pton(AF_INET6, f[2].c_str(), device.boundConnectionIp6.data()) != 1) {
        error = "'" + f[2] + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    // Bit 0 is the 1 that main gives a plugged-in device; the in-use bit is added to it, making 3.
    device.state = 3;
    device.clientId = f[0];
    device.boundClientHostname = f[1];
    device.hideClientInfo = f.size() == 4;
    // The last byte is the low byte of the address, so devices 101 and 102 get ids that end in
    // 0x65 and 0x66.
    device.boundConnectionUUID = {{0x0c, 0x11, 0xe2, 0x70, 0x07, 0x4e, 0x40, 0x00,
                                   0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(device.address)}};
    return true;
}

// Callers rely on this not returning: num would otherwise hand back an unset value, and options
// that failed a check would be applied. Exit status 2 marks a wrong command line, against 1 for
// files or sockets that cannot be opened.
[[noreturn]] void badOption(const std::string& text) {
    std::fprintf(stderr, "simhub: %s\n", text.c_str());
    usage(stderr);
    std::exit(2);
}

// Appends one line per received message to a file (--record).
class MessageRecorder {
public:
    // Mode "a" keeps the lines of earlier runs in the file. record needs an open file, so main
    // installs it only after open has succeeded.
    bool open(const std::string& path) {
        file = std::fopen(path.c_str(), "a");
        return file != nullptr;
    }
    ~MessageRecorder() {
        if (file)
            std::fclose(file);
    }
    // Called on the sessions' reader threads; writes one whole line.
    void record(const HubMessage& message) {
        static const char digits[] = "0123456789abcdef";
        // The time is taken and the line built before the lock, so sessions hold each other up
        // only for the write. Lines of two sessions can therefore land slightly out of time order.
        const auto elapsed = std::chrono::steady_clock::now() - started;
        std::string line = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + " ";
        line.reserve(line.size() + message.bytes.size() * 2 + 1);
        for (uint8_t b : message.bytes) {
            line += digits[b >> 4];
            line += digits[b & 15];
        }
        line += '\n';
        std::lock_guard<std::mutex> lock(mutex);
        std::fwrite(line.data(), 1, line.size(), file);
        // Flushed after each line so that a script reading the file sees a message as soon as it
        // is recorded.
        std::fflush(file);
    }

private:
    std::FILE* file = nullptr;
    std::mutex mutex;
    // Set when main creates the recorder, shortly before hub.start. The steady clock keeps the
    // times rising even if the system time is changed during the run.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

} // namespace

// Reads the options first, then builds the devices, applies the changes to them and splits off the
// hidden ones, and only then constructs and starts the hub. The order matters: SimHub takes a copy
// of options, so whatever the hub is to use has to be set before that.
int main(int argc, char** argv) {
    SimHubOptions options;
    // A hub that runs for hours would keep every message in memory, and nothing here asks for them
    // back. The counters and the observer still see each message.
    options.recordMessages = false;
    options.port = DEFAULT_HUB_PORT;
    bool listenGiven = false;
    bool control = false;
    long listedDevices = -1;
    bool isoDevice = false;
    std::string recordPath;
    std::string adminPackagePath;
    std::optional<std::string> adminPassword;
    std::set<uint32_t> hidden;
    std::vector<std::pair<std::string, uint16_t>> connectTo;
    // Device options wait until every option is read, since --devices
    // replaces the set.
    std::vector<std::pair<std::string, std::string>> deviceChanges;
    std::vector<std::pair<std::string, std::string>> usbChanges;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read it as
        // an option. Whatever follows is taken, even text that begins with two dashes.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc)
                badOption(std::string(name) + " needs a value");
            return argv[++i];
        };
        // The limits given by each call also keep the casts of the result from cutting digits,
        // such as 65535 for the uint16_t port.
        auto num = [&](const char* name, long min, long max) {
            long v;
            const char* t = value(name);
            if (!number(t, min, max, v))
                badOption(std::string(name) + ": '" + t + "' is not a number from " + std::to_string(min) + " to " +
                          std::to_string(max));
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
            listedDevices = num("--devices", 0, 10000);
        } else if (a == "--iso") {
            isoDevice = true;
        } else if (a == "--name") {
            options.serverName = value("--name");
        } else if (a == "--serial") {
            options.serverSerial = value("--serial");
        } else if (a == "--in-use" || a == "--nickname") {
            deviceChanges.emplace_back(a, value(a.c_str()));
        } else if (a == "--password" || a == "--password-user" || a == "--refuse") {
            usbChanges.emplace_back(a, value(a.c_str()));
        } else if (a == "--hidden") {
            hidden.insert(uint32_t(num("--hidden", 0, 0xFFFFFFFFL)));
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
            else
                badOption("--compress: '" + m + "' is not plain, lz4 or auto");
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
        } else if (a == "--admin-package") {
            adminPackagePath = value("--admin-package");
            // The control service's handlers are installed only when this is set, so an option
            // that configures the service turns it on as well.
            control = true;
        } else if (a == "--admin-password") {
            adminPassword = value("--admin-password");
            if (!HubAdminCipher::keyFits(*adminPassword))
                badOption("--admin-password: at most 56 characters");
            control = true;
        } else if (a == "--connect") {
            const std::string target = value("--connect");
            // The last colon splits off the port, since an IPv6 host has colons of its own:
            // "[::1]:9000" gives "[::1]" and 9000. The brackets come off below because connectOut
            // passes the host to inet_pton, which does not take them.
            const size_t colon = target.rfind(':');
            long port = 0;
            if (colon == std::string::npos || !number(target.c_str() + colon + 1, 1, 65535, port))
                badOption("--connect needs HOST:PORT, not '" + target + "'");
            std::string host = target.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            connectTo.emplace_back(host, uint16_t(port));
        } else if (a == "--record") {
            recordPath = value("--record");
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            badOption("unknown option '" + a + "'");
        }
    }

    // The devices: the usable ones, or as many that are only listed. The
    // program's devices are plugged in: a record with state 0 would tell
    // the client that the device has gone.
    SimUsbService usb;
    std::vector<SimDevice> devices;
    // -1 means that --devices was not given; 0 is a valid count and gives an empty list.
    if (isoDevice && listedDevices >= 0)
        badOption("--iso adds to the usable devices, which --devices replaces");
    if (listedDevices < 0) {
        usb.addStandardDevices();
        if (isoDevice)
            usb.addDevice(ISO_DEVICE_ADDRESS, std::make_shared<SimIsoDevice>());
        devices = usb.deviceRecords();
    } else {
        devices = SimDevice::defaultSet(int(listedDevices));
    }
    for (SimDevice& device : devices) {
        if (device.state == 0)
            device.state = 1;
    }
    for (const auto& change : usbChanges) {
        uint32_t address = 0;
        std::string rest;
        if (!addressAndRest(change.second, ':', address, rest) || !usb.device(address))
            badOption(change.first + " '" + change.second + "': needs the address of a usable device, a colon and " +
                      (change.first == "--refuse" ? "STATUS[:COUNT]" : "the password"));
        // A password is the whole rest and may contain colons, so only --refuse is split further.
        if (change.first != "--refuse") {
            usb.setPassword(address, rest, change.first == "--password-user");
            continue;
        }
        // "101:-5:2" has left "-5:2" in rest: status -5 for the next two requests. Without a
        // second colon substr takes the whole rest and count stays -1, which stands for all
        // requests.
        const size_t colon = rest.find(':');
        long status = 0, count = -1;
        if (!number(rest.substr(0, colon).c_str(), -1000, 1000, status) ||
            (colon != std::string::npos && !number(rest.substr(colon + 1).c_str(), 0, 1000000, count)))
            badOption("--refuse '" + change.second + "': needs ADDR:STATUS[:COUNT]");
        usb.refuseUse(address, int32_t(status), int(count));
    }
    for (const auto& change : deviceChanges) {
        uint32_t address = 0;
        std::string rest;
        // Preset for a text that addressAndRest cannot split; the later checks replace it with a
        // closer reason.
        std::string error = change.first == "--in-use" ? "needs ADDR,CLIENT,HOST,IP[,hidden]" : "needs ADDR,TEXT";
        bool ok = addressAndRest(change.second, ',', address, rest);
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [address](const SimDevice& d) { return d.address == address; });
        if (ok && device == devices.end()) {
            ok = false;
            error = "no device has the address " + std::to_string(address);
        }
        // device is dereferenced only while ok holds, which rules out the end iterator. The
        // changes are made before the hidden devices are split off, so a hidden one is later
        // announced with them.
        if (ok && change.first == "--in-use")
            ok = markInUse(*device, rest, error);
        else if (ok)
            device->nickname = rest;
        if (!ok)
            badOption(change.first + " '" + change.second + "': " + error);
    }
    std::vector<SimDevice> later;
    for (uint32_t address : hidden) {
        if (std::none_of(devices.begin(), devices.end(), [address](const SimDevice& d) { return d.address == address; }))
            badOption("--hidden: no device has the address " + std::to_string(address));
    }
    options.devices.clear();
    for (const SimDevice& record : devices)
        (hidden.count(record.address) ? later : options.devices).push_back(record);

    // The signals are taken by sigwait below, in no thread's handler; the
    // hub's threads inherit the mask.
    sigset_t signals;
    // Blocked before hub.start creates threads. A thread with the signals unblocked would take
    // SIGTERM with its default action, and the process would end without hub.stop.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the client has closed then fails with EPIPE rather than ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The administration package as the hub keeps it: already enciphered.
    std::vector<uint8_t> adminPackage;
    if (!adminPackagePath.empty()) {
        std::FILE* f = std::fopen(adminPackagePath.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "simhub: cannot open %s: %s\n", adminPackagePath.c_str(), std::strerror(errno));
            return 1;
        }
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            adminPackage.insert(adminPackage.end(), buffer, buffer + n);
        // fread returns 0 at the end of the file as well as on an error, so ferror tells them
        // apart, and it has to be asked before fclose.
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) {
            std::fprintf(stderr, "simhub: cannot read %s\n", adminPackagePath.c_str());
            return 1;
        }
        // This has to be set before the hub copies the options, which is why the file is read
        // ahead of its construction.
        options.remoteAdmin = true;
    }

    SimHub hub(options);
    HubControlService controlService;
    if (!adminPackagePath.empty())
        controlService.setAdminPackage(adminPackage);
    if (adminPassword)
        controlService.setAdminPasswordText(*adminPassword);
    if (control)
        controlService.install(hub);
    // After the control service, whose password handler it replaces.
    usb.install(hub);
    // Declared after hub and therefore destroyed before it. Each return after a successful start
    // calls hub.stop first, so no reader thread writes to a recorder that has gone; a new early
    // return must do the same.
    MessageRecorder recorder;
    if (!recordPath.empty()) {
        if (!recorder.open(recordPath)) {
            std::fprintf(stderr, "simhub: cannot open %s: %s\n", recordPath.c_str(), std::strerror(errno));
            return 1;
        }
        // Set before start so that no message is missed. dispatch runs the observer before the
        // handler, so the line is in the file before the handler sends its answer.
        hub.setObserver([&recorder](HubSession&, const HubMessage& message) { recorder.record(message); });
    }
    std::string error;
    if (!hub.start(&error)) {
        std::fprintf(stderr, "simhub: cannot listen: %s\n", error.c_str());
        if (options.port == DEFAULT_HUB_PORT)
            std::fprintf(stderr, "simhub: is another hub running? --port 0 picks a free port\n");
        return 1;
    }
    // The hub's port is printed, not the option's, as --port 0 is resolved in start. The flush
    // matters when stdout is a pipe, where a script waiting for the line would otherwise see
    // nothing until the buffer filled or the program ended.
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
    // Blocked signals stay pending until sigwait takes them, so one that arrives during start-up
    // is handled here. Standard signals do not queue: two SIGUSR1 sent in quick succession may
    // count as one. SIGINT, SIGTERM or an error of sigwait ends the loop.
    while (sigwait(&signals, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
        if (signal == SIGUSR2) {
            // Without a package SIGUSR2 does nothing. With one the message goes to every open
            // session, logged in or not.
            if (!adminPackagePath.empty())
                hub.broadcast(HubServerMessages::startServerAdmin(adminPackage));
            continue;
        }
        // addDevice also puts the record into the hub's list, so clients that ask for the list
        // later get it too. Clearing later makes a further SIGUSR1 do nothing rather than add the
        // devices twice.
        for (const SimDevice& record : later)
            hub.addDevice(record);
        later.clear();
    }
    // Stopping first waits for the reader threads, so the counters read below are final. The
    // summary goes to stderr and leaves the PORT line alone on stdout.
    hub.stop();
    std::fprintf(stderr, "simhub: %llu messages, %llu bytes received, %llu unlinks, %lld transfers held\n",
                 static_cast<unsigned long long>(hub.totalMessages.load()),
                 static_cast<unsigned long long>(hub.totalBytes.load()),
                 static_cast<unsigned long long>(usb.unlinks.load()), static_cast<long long>(usb.held.load()));
    return 0;
}
