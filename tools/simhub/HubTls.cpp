/*
 * Prepares the mbedTLS server configuration that the sessions' streams share. load seeds the
 * random generator, reads certificate and key, and then ties them into the configuration along
 * with the rule for client certificates. The configuration keeps pointers to the other members, so
 * load has to succeed before config is used, and this object must outlive each stream set up from
 * it.
 */
#include "HubTls.h"

#include <mbedtls/error.h>

#include <cstdio>

HubTls::HubTls() {
    // Initialising every context here lets the destructor free them all, even if load was never
    // called or stopped halfway.
    mbedtls_ssl_config_init(&conf);
    mbedtls_x509_crt_init(&chain);
    mbedtls_x509_crt_init(&clientAuthorities);
    mbedtls_pk_init(&key);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
}

HubTls::~HubTls() {
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&chain);
    mbedtls_x509_crt_free(&clientAuthorities);
    mbedtls_pk_free(&key);
    // Freed before the entropy context, which the generator refers to as its source.
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
}

std::string HubTls::describe(int result) {
    char text[256] = {};
    mbedtls_strerror(result, text, sizeof text);
    char code[16];
    // mbedTLS errors are negative; the sign is printed apart from the digits, so -29184 becomes
    // "-0x7200".
    std::snprintf(code, sizeof code, "-0x%04x", unsigned(result < 0 ? -result : result));
    return std::string(code) + " " + text;
}

bool HubTls::load(const std::string& certificateFile, const std::string& keyFile, const std::string& keyPassword,
                  const std::string& clientCaFile, std::string* error) {
    auto fail = [&](const std::string& what, int result) {
        if (error)
            *error = what + ": " + describe(result);
        return false;
    };
    int r = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (r != 0)
        return fail("seeding the random generator", r);
    r = mbedtls_x509_crt_parse_file(&chain, certificateFile.c_str());
    // Only negative results are errors here: a positive one counts certificates in the file that
    // could not be parsed while others were loaded.
    if (r < 0)
        return fail("loading " + certificateFile, r);
    const std::string& keyPath = keyFile.empty() ? certificateFile : keyFile;
    // An empty password is passed as null, which tells mbedTLS that none was given.
    r = mbedtls_pk_parse_keyfile(&key, keyPath.c_str(), keyPassword.empty() ? nullptr : keyPassword.c_str());
    if (r != 0)
        return fail("loading the key " + keyPath, r);
    r = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0)
        return fail("configuring the server role", r);
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    r = mbedtls_ssl_conf_own_cert(&conf, &chain, &key);
    if (r != 0)
        return fail("using the certificate", r);
    if (clientCaFile.empty()) {
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
    } else {
        r = mbedtls_x509_crt_parse_file(&clientAuthorities, clientCaFile.c_str());
        if (r < 0)
            return fail("loading " + clientCaFile, r);
        // The chain is set together with the required mode, as the handshake checks the client's
        // certificate against it and fails without a valid one.
        mbedtls_ssl_conf_ca_chain(&conf, &clientAuthorities, nullptr);
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    }
    return true;
}
