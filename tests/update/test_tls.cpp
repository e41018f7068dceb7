#include "test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vornek::update::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, value);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// issuer null: self-signed.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key) {
    static long serial = 1;
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    const bool ca = issuer == nullptr;
    add_ext(cert, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(cert, &ctx, NID_key_usage,
            ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Hashes the public key, so X509_set_pubkey must come first. On the root this is also the
    // value that keyid:always copies into the server certificate.
    add_ext(cert, &ctx, NID_subject_key_identifier, "hash");
    if (!ca) {
        add_ext(cert, &ctx, NID_authority_key_identifier, "keyid:always");
        // A client that connects by IP address matches it against this entry, so it must agree
        // with the host in TestServer::url().
        add_ext(cert, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert, &ctx, NID_ext_key_usage, "serverAuth");
    }
    // Signed last, because the signature covers the fields and extensions set above.
    check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
    std::string out(BIO_ctrl_pending(bio), '\0');
    check(BIO_read(bio, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size()),
          "BIO_read");
    BIO_free(bio);
    return out;
}

TestPki make_pki() {
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* leaf_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(ca_key != nullptr && leaf_key != nullptr, "keygen");
    X509* ca = make_cert(ca_key, "Vornek Test CA", nullptr, nullptr);
    X509* leaf = make_cert(leaf_key, "127.0.0.1", ca, ca_key);
    TestPki pki;
    pki.ca_pem = pem_of(ca);
    pki.server = SSL_CTX_new(TLS_server_method());
    check(pki.server != nullptr && SSL_CTX_use_certificate(pki.server, leaf) == 1 &&
              SSL_CTX_use_PrivateKey(pki.server, leaf_key) == 1,
          "server context");
    // The context holds its own references.
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leaf_key);
    EVP_PKEY_free(ca_key);
    return pki;
}

}  // namespace

const TestPki& test_pki() {
    static const TestPki pki = make_pki();
    return pki;
}

}  // namespace vornek::update::testing
