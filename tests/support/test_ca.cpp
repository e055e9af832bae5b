#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quorvane::test_support {
namespace {

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("EC key generation failed");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("bad extension " + value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* new_certificate(EVP_PKEY* subject_key, const std::string& common_name, long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24L * 3600);
    X509_set_pubkey(certificate, subject_key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return certificate;
}

std::string certificate_text(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string key_text(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

bool is_ipv4(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

struct TestCa::Key {
    EVP_PKEY* key = nullptr;
};

TestCa::TestCa() : key_(new Key{new_key()}) {
    X509* certificate = new_certificate(key_->key, "quorvane test CA", 1);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
    if (X509_sign(certificate, key_->key, EVP_sha256()) == 0) {
        throw std::runtime_error("CA signing failed");
    }
    certificate_ = certificate;
    certificate_pem_ = certificate_text(certificate);
}

TestCa::TestCa(const std::string& certificate_and_key_pem) : key_(new Key{}) {
    BIO* bio = BIO_new_mem_buf(certificate_and_key_pem.data(),
                               static_cast<int>(certificate_and_key_pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(certificate_and_key_pem.data(),
                          static_cast<int>(certificate_and_key_pem.size()));
    key_->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr || key_->key == nullptr) {
        X509_free(certificate);
        EVP_PKEY_free(key_->key);
        delete key_;
        throw std::runtime_error("test CA text holds no certificate and key");
    }
    certificate_ = certificate;
    certificate_pem_ = certificate_text(certificate);
}

TestCa::~TestCa() {
    X509_free(static_cast<X509*>(certificate_));
    EVP_PKEY_free(key_->key);
    delete key_;
}

IssuedCertificate TestCa::issue(const std::vector<std::string>& names) const {
    static long serial = 100;
    auto* issuer = static_cast<X509*>(certificate_);
    EVP_PKEY* key = new_key();
    X509* certificate = new_certificate(key, names.empty() ? "server" : names.front(), ++serial);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
    std::string alternatives;
    for (const auto& name : names) {
        if (!alternatives.empty()) alternatives += ',';
        alternatives += (is_ipv4(name) ? "IP:" : "DNS:") + name;
    }
    add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, issuer, NID_ext_key_usage, "serverAuth");
    if (!alternatives.empty())
        add_extension(certificate, issuer, NID_subject_alt_name, alternatives);
    if (X509_sign(certificate, key_->key, EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    IssuedCertificate out{certificate_text(certificate), key_text(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace quorvane::test_support
