/*
 * Registers handlers that answer a client's control requests from state a test can set beforehand
 * and read back afterwards. A handler reads offsets from the raw message, takes or changes the
 * shared state under the one mutex, and sends its answer, if it has one, after releasing it.
 * Renaming and Ondrel switching both answer through sendConfigChange. Remote execution and
 * password changes go through HubAdminCipher once an administrator password is set. The mutex is
 * not recursive, so code holding it must not call a method that locks it.
 */
#include "HubControlService.h"

#include "HubMessageType.h"
#include "HubServerMessages.h"
#include "SimHub.h"

#include <algorithm>
#include <cstdio>

void HubControlService::install(SimHub& hub) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        name = hub.options().serverName;
        ondrel = hub.options().ondrelEnabled;
    }
    hub.setHandler(HUB_DEVICE_PASSWORD, [this](HubSession& s, const HubMessage& m) {
        // The payload starts with up to 32 digest bytes, and what follows is the user name: a
        // length of 37 leaves a five-byte name, one of 32 or less an empty name.
        const std::string digest(reinterpret_cast<const char*>(m.payload()), m.length() < 32 ? m.length() : 32);
        int32_t status = 1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            passwordUser = m.length() > 32 ? std::string(reinterpret_cast<const char*>(m.payload()) + 32,
                                                         m.length() - 32)
                                           : std::string();
            // Status turns to -8 only when a digest is stored for the address and differs, so a
            // device with no entry keeps status 1 whatever was sent.
            auto it = digests.find(m.address());
            if (it != digests.end() && it->second != digest)
                status = -8;
        }
        s.send(HubServerMessages::deviceBindAck(m.address(), status));
    });
    hub.setHandler(HUB_RENAME_SERVER, [this, &hub](HubSession& s, const HubMessage& m) {
        {
            // This scope must close before sendConfigChange, which locks the same mutex and would
            // otherwise deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            name.assign(reinterpret_cast<const char*>(m.payload()), m.length());
        }
        sendConfigChange(hub, s);
    });
    hub.setHandler(HUB_TOGGLE_ONDREL, [this, &hub](HubSession& s, const HubMessage& m) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Offsets count from the start of the message, so 33 is the first payload byte after
            // the 33-byte header.
            ondrel = m.u8(33) != 0;
        }
        sendConfigChange(hub, s);
    });
    hub.setHandler(HUB_SET_DEVICE_NICKNAME, [&hub](HubSession& s, const HubMessage& m) {
        HubMessage record;
        const std::string nickname = m.text(41, 64);
        // The address comes from the payload, not the header. The record is built inside the
        // callback, after the nickname is assigned, and goes out only when withDevice returns
        // true.
        if (hub.withDevice(m.u32(37), [&](SimDevice& d) {
                d.nickname = nickname;
                record = d.deviceInfo(hub.options().deviceInfoLength);
            }))
            s.send(record);
    });
    hub.setHandler(HUB_IGNORE_DEVICE, [this](HubSession&, const HubMessage& m) {
        char ids[16];
        // The ids take nine characters and a terminator, which fit the 16 bytes: 0x046D and 0xC52B
        // give "046d/c52b".
        std::snprintf(ids, sizeof ids, "%04x/%04x", unsigned(m.u16(33)), unsigned(m.u16(35)));
        std::string entry = ids;
        // A nonzero flag byte adds the serial, so the same ids with serial A1 become
        // "046d/c52b/A1", a separate entry from the bare ids.
        if (m.u8(37))
            entry += "/" + m.text(38, 128);
        std::lock_guard<std::mutex> lock(mutex);
        // A repeated entry leaves the list as it is, so one removal is enough to clear it.
        if (std::find(ignores.begin(), ignores.end(), entry) == ignores.end())
            ignores.push_back(entry);
    });
    hub.setHandler(HUB_UNIGNORE_DEVICE, [this](HubSession&, const HubMessage& m) {
        // Removal compares whole texts, so the client must send the entry as it is stored, with
        // four lower-case hexadecimal digits for each id. An unknown entry changes nothing.
        const std::string entry = m.text(33, m.length());
        std::lock_guard<std::mutex> lock(mutex);
        ignores.erase(std::remove(ignores.begin(), ignores.end(), entry), ignores.end());
    });
    hub.setHandler(HUB_GET_IGNORE_LIST, [this](HubSession& s, const HubMessage&) {
        std::string list;
        {
            // The list is joined under the lock but sent after it, so a slow send does not hold up
            // other handlers or setters.
            std::lock_guard<std::mutex> lock(mutex);
            list = joined(ignores);
        }
        s.send(HubServerMessages::getIgnoreListAck(list));
    });
    hub.setHandler(HUB_ADD_REVERSE_CLIENT, [this](HubSession&, const HubMessage& m) {
        const std::string client = m.text(33, m.length());
        std::lock_guard<std::mutex> lock(mutex);
        if (std::find(reverse.begin(), reverse.end(), client) == reverse.end())
            reverse.push_back(client);
    });
    hub.setHandler(HUB_REMOVE_REVERSE_CLIENT, [this](HubSession&, const HubMessage& m) {
        const std::string client = m.text(33, m.length());
        std::lock_guard<std::mutex> lock(mutex);
        reverse.erase(std::remove(reverse.begin(), reverse.end(), client), reverse.end());
    });
    hub.setHandler(HUB_LIST_REVERSE_CLIENTS, [this](HubSession& s, const HubMessage&) {
        std::string list;
        {
            std::lock_guard<std::mutex> lock(mutex);
            list = joined(reverse);
        }
        s.send(HubServerMessages::listReverseClientsAck(list));
    });
    hub.setHandler(HUB_GET_TIME_IN_USE, [this](HubSession& s, const HubMessage& m) {
        uint64_t seconds = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A lookup with find keeps an unknown address from being added to the map; it is
            // answered with 0 seconds.
            auto it = secondsInUse.find(m.address());
            if (it != secondsInUse.end())
                seconds = it->second;
        }
        s.send(HubServerMessages::getTimeInUseAck(m.address(), seconds));
    });
    // The on or off value in the payload is not read; the answer carries the result set by
    // setPowerResult for whichever address was asked.
    hub.setHandler(HUB_POWER_PORT, [this](HubSession& s, const HubMessage& m) {
        int32_t result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = powerResult;
        }
        s.send(HubServerMessages::powerPortAck(m.address(), result));
    });
    hub.setHandler(HUB_SERVER_ADMIN_REQUEST, [this](HubSession& s, const HubMessage&) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bytes = package;
        }
        s.send(HubServerMessages::startServerAdmin(bytes));
    });
    hub.setHandler(HUB_REMOTE_EXEC, [this](HubSession& s, const HubMessage& m) {
        const std::vector<uint8_t> request(m.payload(), m.payload() + m.length());
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer;
        std::function<HubAdminCipher::Strings(const HubAdminCipher::Strings&)> answerStrings;
        std::string password;
        bool withPassword;
        {
            // The callbacks are copied here and run without the lock, so they may call this
            // service's own setters and readers. The copied password also serves both directions,
            // even if a change arrives in between.
            std::lock_guard<std::mutex> lock(mutex);
            answer = remoteExec;
            answerStrings = remoteExecStrings;
            password = adminPasswordPlain;
            withPassword = hasAdminPassword;
        }
        // A byte answer wins even when a password is set. With neither, the request is echoed as
        // it came; only a password without a byte answer leads to the string path below.
        if (answer || !withPassword) {
            s.send(HubServerMessages::remoteExecResponse(answer ? answer(request) : request));
            return;
        }
        HubAdminCipher::Strings strings;
        // A password that gives no usable key makes decipher return an empty vector, which
        // splitStrings refuses for being under 12 bytes, so that case too ends without an answer.
        if (!HubAdminCipher::splitStrings(HubAdminCipher::decipher(password, request), strings))
            return;
        {
            // Recorded before the answer callback runs, so the callback already finds its own
            // request at the end of remoteExecRequests().
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(strings);
        }
        const HubAdminCipher::Strings reply = answerStrings ? answerStrings(strings) : strings;
        s.send(HubServerMessages::remoteExecResponse(
            HubAdminCipher::encipher(password, HubAdminCipher::joinStrings(reply))));
    });
    hub.setHandler(HUB_SET_ADMIN_PASSWORD, [this](HubSession&, const HubMessage& m) {
        std::lock_guard<std::mutex> lock(mutex);
        // The enciphered bytes are kept before anything is checked, so adminPassword() also shows
        // a change that is not taken up.
        adminPasswordBytes.assign(m.payload(), m.payload() + m.length());
        if (!hasAdminPassword)
            return;
        const std::vector<uint8_t> plain = HubAdminCipher::decipher(adminPasswordPlain, adminPasswordBytes);
        // The empty test must come first, as back() on an empty vector is undefined. The final
        // zero also guarantees that building the string below stops inside the buffer.
        if (plain.empty() || plain.back() != 0)
            return;
        const std::string next(reinterpret_cast<const char*>(plain.data()));
        // A password too long for a key is not taken up, because later requests could then be
        // neither deciphered nor answered; the old one stays in force.
        if (HubAdminCipher::keyFits(next))
            adminPasswordPlain = next;
    });
}

// Takes the mutex itself, so callers must not hold it. The name and the Ondrel switch come from
// this service's state, which requests may have changed, and the other values from the hub's
// options.
void HubControlService::sendConfigChange(SimHub& hub, HubSession& session) {
    HubServerMessages::ConfigChange change;
    change.serverSerial = hub.options().serverSerial;
    change.ondrelAvailable = hub.options().ondrelAvailable;
    change.ondrelId = hub.options().ondrelId;
    change.ondrelPin = hub.options().ondrelPin;
    change.ondrelAuthorized = hub.options().ondrelAuthorized;
    {
        std::lock_guard<std::mutex> lock(mutex);
        change.serverName = name;
        change.ondrelEnabled = ondrel;
    }
    session.send(HubServerMessages::serverConfigChanged(change));
}

std::string HubControlService::joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // The separator goes in front of each entry once there is text: "a" and "b" give "a,b",
        // and an empty list gives an empty string.
        if (!text.empty())
            text += ",";
        text += line;
    }
    return text;
}

// A second call for an address replaces its digest. The handler compares the text exactly, so
// upper-case digits would not match a lower-case digest.
void HubControlService::setPasswordDigest(uint32_t address, const std::string& digestHex) {
    std::lock_guard<std::mutex> lock(mutex);
    digests[address] = digestHex;
}

std::string HubControlService::lastPasswordUser() const {
    std::lock_guard<std::mutex> lock(mutex);
    return passwordUser;
}

void HubControlService::setSecondsInUse(uint32_t address, uint64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    secondsInUse[address] = seconds;
}

void HubControlService::setAdminPackage(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    package = std::move(bytes);
}

// Passing an empty function brings back the string path or the echo.
void HubControlService::setRemoteExec(std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer) {
    std::lock_guard<std::mutex> lock(mutex);
    remoteExec = std::move(answer);
}

// The flag, not the text, marks a password as set, so an empty text counts as one too.
void HubControlService::setAdminPasswordText(const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex);
    adminPasswordPlain = password;
    hasAdminPassword = true;
}

// Shows a client's password change once the handler has taken it up, so a test can check that it
// had effect.
std::string HubControlService::adminPasswordText() const {
    std::lock_guard<std::mutex> lock(mutex);
    return adminPasswordPlain;
}

// Consulted only when a password is set and no byte answer is.
void HubControlService::setRemoteExecStrings(
    std::function<HubAdminCipher::Strings(const HubAdminCipher::Strings&)> answer) {
    std::lock_guard<std::mutex> lock(mutex);
    remoteExecStrings = std::move(answer);
}

std::vector<HubAdminCipher::Strings> HubControlService::remoteExecRequests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

std::vector<uint8_t> HubControlService::adminPassword() const {
    std::lock_guard<std::mutex> lock(mutex);
    return adminPasswordBytes;
}

void HubControlService::setPowerResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    powerResult = result;
}

std::vector<std::string> HubControlService::ignoreList() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ignores;
}

std::vector<std::string> HubControlService::reverseClients() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reverse;
}

bool HubControlService::ondrelEnabled() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ondrel;
}
