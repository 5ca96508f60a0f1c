/*
 * Builds a two-level certificate chain in memory with OpenSSL and writes it as PEM files. Create()
 * makes both keys, then the self-signed authority, then the server certificate, which takes its
 * issuer name and key identifier from the authority. The authority's key is never written, so
 * nothing more can be signed with it after Create() returns.
 */
#include "support/TestCertificates.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen() never reaches
// fclose().
struct Deleter
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(FILE* f) const { std::fclose(f); }
};

std::unique_ptr<EVP_PKEY, Deleter> NewKey()
{
    return std::unique_ptr<EVP_PKEY, Deleter>(EVP_EC_gen("P-256"));
}

// The value uses OpenSSL's configuration syntax. The context supplies the certificates from which
// "hash" and "keyid" are worked out. X509_add_ext() stores a copy, so the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A null issuer makes the certificate self-signed. The public key has to be set before the
// extensions, since "hash" is computed from it.
std::unique_ptr<X509, Deleter> NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
                                       bool ca)
{
    std::unique_ptr<X509, Deleter> cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until 30 days (2,592,000
    // seconds) from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tavmora Tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert.get();
    if (ca) {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid" below copies this identifier, so the authority needs it
        // first.
        AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        // Clients check the host against this list. "IP:::1" is the prefix "IP:" followed by the
        // address ::1.
        AddExtension(cert.get(), issuerCert, NID_subject_alt_name,
                     "DNS:localhost,IP:127.0.0.1,IP:::1,DNS:example.test,DNS:autoconfig.example.test");
        AddExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Writes the certificate if there is one, otherwise the key. The key is stored without a
// passphrase, so servers can load it unattended.
bool WritePem(const QString& path, X509* cert, EVP_PKEY* key)
{
    std::unique_ptr<FILE, Deleter> f(std::fopen(QFile::encodeName(path).constData(), "w"));
    if (!f)
        return false;
    if (cert)
        return PEM_write_X509(f.get(), cert) == 1;
    return PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

} // namespace

bool TestCertificates::Create(const QString& folder, TestCertificates& out)
{
    QDir().mkpath(folder);
    auto caKey = NewKey();
    auto serverKey = NewKey();
    if (!caKey || !serverKey)
        return false;
    auto ca = NewCert(caKey.get(), "Tavmora Test CA", nullptr, nullptr, 1, true);
    auto server = NewCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2, false);
    out.caFile = folder + QStringLiteral("/ca.pem");
    out.certFile = folder + QStringLiteral("/server.pem");
    out.keyFile = folder + QStringLiteral("/server.key");
    return WritePem(out.caFile, ca.get(), nullptr) && WritePem(out.certFile, server.get(), nullptr)
           && WritePem(out.keyFile, nullptr, serverKey.get());
}
