#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <string>

// The TLS server side of the simulated hub: its certificate chain and key,
// and, when client certificates are required, the authorities they must
// lead to. One configuration serves every session (HubTlsStream).
class HubTls {
public:
    HubTls();
    ~HubTls();
    HubTls(const HubTls&) = delete;
    HubTls& operator=(const HubTls&) = delete;

    // Loads the hub's certificate chain and key (the key may sit in the
    // certificate file; keyPassword opens an encrypted one). A non-empty
    // clientCaFile makes a client certificate from those authorities
    // required. False with a reason when a file cannot be used.
    bool load(const std::string& certificateFile, const std::string& keyFile, const std::string& keyPassword,
              const std::string& clientCaFile, std::string* error);

    const mbedtls_ssl_config* config() const { return &conf; }

    // mbedTLS's text of a result, with its code in the client's form.
    static std::string describe(int result);

private:
    mbedtls_ssl_config conf;
    mbedtls_x509_crt chain;
    mbedtls_x509_crt clientAuthorities;
    mbedtls_pk_context key;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
};
