#pragma once

#include "HubAdminCipher.h"
#include "HubMessage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class SimHub;
class HubSession;

// Answers the control requests of a client the way a hub does, so that a
// test (or the simhub program) can run the whole round trip of each one:
// device passwords, renaming the hub and its devices, the ignore list, the
// reverse-client list, the time a device has been in use, port power, the
// administration package and its remote execution, and Ondrel switching.
// Use and stop-using requests are not answered here (the USB service does
// that). Every layout is written by offset, as the hub writes all others.
//
// The service must outlive the hub it is installed on (the handlers refer
// to it). Its state is guarded by one mutex; the setters may be called while
// the hub runs.
class HubControlService {
public:
    // Installs the handlers of the control requests on the hub.
    void install(SimHub& hub);

    // The device password of a device, as the lower-case hexadecimal MD5
    // digest of its UTF-8 bytes (the only form a hub ever sees). A right
    // digest binds the device (status 1), a wrong one is refused (-8); a
    // device without a password is bound.
    void setPasswordDigest(uint32_t address, const std::string& digestHex);
    // The user name of the last password request (empty when it had none).
    std::string lastPasswordUser() const;

    void setSecondsInUse(uint32_t address, uint64_t seconds);
    void setAdminPackage(std::vector<uint8_t> package);
    // Answers a remote execution request as bytes; without it (and without
    // an administrator password) the answer echoes the request's bytes.
    void setRemoteExec(std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer);
    // The enciphered administrator password last set.
    std::vector<uint8_t> adminPassword() const;

    // The hub's administrator password, as a hub keeps it. With one set (and
    // no byte answer), a remote execution request is deciphered under it and
    // its three strings answered by setRemoteExecStrings (the reply's
    // result, callback name and extra text; by default the request's own
    // strings), enciphered under it; a request that holds no three strings
    // gets no answer. A password change deciphered under it to bytes that
    // end in a zero byte replaces it at once (the bytes up to the first
    // zero); any other change leaves it.
    void setAdminPasswordText(const std::string& password);
    std::string adminPasswordText() const;
    void setRemoteExecStrings(std::function<HubAdminCipher::Strings(const HubAdminCipher::Strings&)> answer);
    // The deciphered requests, in the order they came.
    std::vector<HubAdminCipher::Strings> remoteExecRequests() const;
    // Result of port power requests (0 by default).
    void setPowerResult(int32_t result);

    // The lists as the hub keeps them; entries of the ignore list read
    // "vvvv/pppp" or "vvvv/pppp/serial" (hexadecimal ids). Both lists are
    // answered with "," between their entries.
    std::vector<std::string> ignoreList() const;
    std::vector<std::string> reverseClients() const;
    bool ondrelEnabled() const;

private:
    void sendConfigChange(SimHub& hub, HubSession& session);
    static std::string joined(const std::vector<std::string>& lines);

    mutable std::mutex mutex;
    std::string name;  // the hub's name after renames
    std::map<uint32_t, std::string> digests;
    std::string passwordUser;
    std::map<uint32_t, uint64_t> secondsInUse;
    std::vector<uint8_t> package;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> remoteExec;
    std::vector<uint8_t> adminPasswordBytes;
    std::string adminPasswordPlain;
    bool hasAdminPassword = false;
    std::function<HubAdminCipher::Strings(const HubAdminCipher::Strings&)> remoteExecStrings;
    std::vector<HubAdminCipher::Strings> requests;
    int32_t powerResult = 0;
    std::vector<std::string> ignores;
    std::vector<std::string> reverse;
    bool ondrel = false;
};
