#pragma once

// Helpers of the TLS tests: certificates made by openssl in a private
// directory (two authorities, hub certificates from each, client
// certificates with their keys in the same file, one with an encrypted
// key), a simulated hub that speaks TLS with them, and a stand-in for the
// main thread's key-password prompt.

#include "SimHub.h"
#include "foundation/AppEventId.h"
#include "foundation/GetPasswordPayload.h"
#include "tests/harness/TempTree.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <mbedtls/pk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tlstest {

// The files, all PEM. A client file holds the certificate and its key.
class CertificateKit {
public:
    static constexpr const char* KEY_PASSWORD = "right-password";
    // Passwords that the tests give wrongly; the encrypted key is made so
    // that each of them is recognised as a mismatch.
    static std::vector<std::string> wrongPasswords() { return {"wrong-1", "wrong-2", "wrong-3"}; }

    CertificateKit() {
        dir = tree.root();
        ca = dir + "/ca.pem";
        otherCa = dir + "/other-ca.pem";
        hub = dir + "/hub.pem";
        rogueHub = dir + "/rogue-hub.pem";
        clientA = dir + "/client-a.pem";
        clientD = dir + "/client-d.pem";
        clientOther = dir + "/client-other.pem";
        clientEncrypted = dir + "/client-encrypted.pem";
        ok = makeAuthority("ca", "Harlune Test CA") && makeAuthority("other-ca", "Another Test CA") &&
             makeLeaf("hub", "ca", "simhub", 2) && makeLeaf("rogue-hub", "other-ca", "simhub", 3) &&
             makeLeaf("client-a", "ca", "client-a", 4) && makeLeaf("client-d", "ca", "client-d", 5) &&
             makeLeaf("client-other", "other-ca", "client-other", 6) && makeEncryptedClient();
    }
    CertificateKit(const CertificateKit&) = delete;
    CertificateKit& operator=(const CertificateKit&) = delete;

    testutil::TempTree tree;  // removed with the kit
    bool ok = false;
    std::string error;
    std::string dir, ca, otherCa, hub, rogueHub, clientA, clientD, clientOther, clientEncrypted;

private:
    bool run(const std::string& command) {
        std::string line = command + " >'" + (dir.empty() ? std::string("/dev/null") : dir + "/openssl.log") +
                           "' 2>&1";
        if (std::system(line.c_str()) == 0)
            return true;
        std::ifstream log(dir + "/openssl.log");
        std::stringstream text;
        text << log.rdbuf();
        error = "failed: " + command + "\n" + text.str();
        return false;
    }
    // Writes the named files of the directory one after the other into out.
    bool concatenate(const std::string& out, const std::vector<std::string>& parts) {
        std::ofstream to(dir + "/" + out, std::ios::binary | std::ios::trunc);
        for (const std::string& part : parts) {
            std::ifstream from(dir + "/" + part, std::ios::binary);
            if (!from) {
                error = "cannot read " + part;
                return false;
            }
            to << from.rdbuf();
        }
        return bool(to);
    }
    std::string path(const std::string& name, const char* extension) { return "'" + dir + "/" + name + extension + "'"; }

    bool makeAuthority(const std::string& name, const std::string& commonName) {
        if (!run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -keyout " +
                 path(name, ".key") + " -out " + path(name, ".pem") + " -subj '/CN=" + commonName +
                 "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"))
            return false;
        return true;
    }
    bool makeLeaf(const std::string& name, const std::string& authority, const std::string& commonName, int serial) {
        {
            std::ofstream ext(dir + "/leaf.ext");
            ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n";
        }
        return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                   path(name, ".key") + " -out " + path(name, ".csr") + " -subj '/CN=" + commonName + "'") &&
               run("openssl x509 -req -days 30 -in " + path(name, ".csr") + " -CA " + path(authority, ".pem") +
                   " -CAkey " + path(authority, ".key") + " -set_serial " + std::to_string(serial) + " -extfile '" +
                   dir + "/leaf.ext' -out " + path(name, ".crt")) &&
               concatenate(name + ".pem", {name + ".crt", name + ".key"});
    }
    // A client whose key is encrypted (PEM with AES-256-CBC). A wrong
    // password is found by a check of the decrypted bytes that a random key
    // passes once in a few hundred times; such a key is made again, so that
    // the tests' wrong passwords always read as wrong.
    bool makeEncryptedClient() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!makeLeaf("client-enc", "ca", "client-encrypted", 7 + attempt) ||
                !run("openssl ec -in " + path("client-enc", ".key") + " -aes256 -passout pass:" + KEY_PASSWORD +
                     " -out " + path("client-enc", ".enckey")) ||
                !concatenate("client-encrypted.pem", {"client-enc.crt", "client-enc.enckey"}))
                return false;
            bool allMismatch = true;
            for (const std::string& wrong : wrongPasswords()) {
                mbedtls_pk_context key;
                mbedtls_pk_init(&key);
                int r = mbedtls_pk_parse_keyfile(&key, clientEncrypted.c_str(), wrong.c_str());
                mbedtls_pk_free(&key);
                allMismatch = allMismatch && r == MBEDTLS_ERR_PK_PASSWORD_MISMATCH;
            }
            if (allMismatch)
                return true;
        }
        error = "no encrypted key whose wrong passwords read as wrong";
        return false;
    }
};

// Options of a simulated hub that speaks TLS with the kit's hub certificate
// (or the one from the other authority), optionally requiring a client
// certificate from the kit's authority.
inline SimHubOptions tlsHubOptions(const CertificateKit& kit, bool requireClientCertificate = false,
                                   bool rogue = false) {
    SimHubOptions options;
    options.tlsCertificateFile = rogue ? kit.rogueHub : kit.hub;
    if (requireClientCertificate)
        options.tlsClientCaFile = kit.ca;
    return options;
}

// Answers the key-password requests on the main thread as the core's
// handler does: the next of the given answers (empty once they run out, as a
// cancelled prompt), the done flag set and the condition signalled.
class PasswordResponder {
public:
    explicit PasswordResponder(std::vector<wxString> answers = {}) : answers(std::move(answers)) {
        wxAppConsole::GetInstance()->Bind(wxEVT_THREAD, &PasswordResponder::onRequest, this,
                                          APP_EVENT_GET_SSL_PASSWORD);
    }
    ~PasswordResponder() {
        wxAppConsole::GetInstance()->Unbind(wxEVT_THREAD, &PasswordResponder::onRequest, this,
                                            APP_EVENT_GET_SSL_PASSWORD);
    }
    PasswordResponder(const PasswordResponder&) = delete;
    PasswordResponder& operator=(const PasswordResponder&) = delete;

    void setAnswers(std::vector<wxString> next) {
        answers = std::move(next);
        used = 0;
    }
    // The prompts shown so far (since construction).
    std::vector<wxString> prompts;

private:
    void onRequest(wxThreadEvent& event) {
        event.Skip();
        GetPasswordPayload request = event.GetPayload<GetPasswordPayload>();
        prompts.push_back(request.prompt);
        wxString answer = used < answers.size() ? answers[used] : wxString();
        ++used;
        request.request->reply(answer);
    }

    std::vector<wxString> answers;
    size_t used = 0;
};

} // namespace tlstest
