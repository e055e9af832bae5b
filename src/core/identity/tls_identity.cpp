#include "core/identity/tls_identity.hpp"

#include "core/base/base64.hpp"
#include "core/base/openssl_errors.hpp"
#include "core/identity/state_directory.hpp"
#include "core/identity/state_file.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace quorvane::identity {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void free_bio(BIO* bio) {
    BIO_free_all(bio);
}
void free_names(GENERAL_NAMES* names) {
    GENERAL_NAMES_free(names);
}
void free_openssl_bytes(unsigned char* p) {
    OPENSSL_free(p);
}

using Bio = Owned<BIO, free_bio>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Names = Owned<GENERAL_NAMES, free_names>;
using Bignum = Owned<BIGNUM, BN_free>;
using Time = Owned<ASN1_TIME, ASN1_TIME_free>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Bytes = Owned<unsigned char, free_openssl_bytes>;

// The library's queued error texts, or `fallback` when it queued none.
std::string openssl_message(std::string_view fallback) {
    return base::openssl_errors(fallback);
}

CredentialStoreError generate_error(std::string_view what) {
    return CredentialStoreError{CredentialStoreErrorKind::GenerateTls,
                                Cause::text(openssl_message(what))};
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// One subject alternative name entry: IP address when the text is one, else a DNS name.
bool add_name(GENERAL_NAMES* names, std::string_view name) {
    const std::string text(name);
    std::array<unsigned char, 16> address{};
    int length = 0;
    if (::inet_pton(AF_INET, text.c_str(), address.data()) == 1) {
        length = 4;
    } else if (::inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
        length = 16;
    }
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (entry == nullptr) return false;
    if (length > 0) {
        ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
        if (ip == nullptr || ASN1_OCTET_STRING_set(ip, address.data(), length) != 1) {
            ASN1_OCTET_STRING_free(ip);
            GENERAL_NAME_free(entry);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
    } else {
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        if (dns == nullptr ||
            ASN1_STRING_set(dns, text.data(), static_cast<int>(text.size())) != 1) {
            ASN1_IA5STRING_free(dns);
            GENERAL_NAME_free(entry);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    if (sk_GENERAL_NAME_push(names, entry) == 0) {
        GENERAL_NAME_free(entry);
        return false;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    }
    return true;
}

bool stat_succeeds(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;  // follows links; any failure counts as absent
}

CredentialStoreError create_once_error(const CreateOnceFailure& failure) {
    const auto kind = failure.step == CreateOnceFailure::Step::Write
                          ? CredentialStoreErrorKind::Write
                          : CredentialStoreErrorKind::CreateFile;
    return CredentialStoreError{kind, Cause::os(failure.error)};
}

}  // namespace

Result<GeneratedTls, CredentialStoreError> generate_tls(std::string_view host_name) {
    ERR_clear_error();
    for (auto name : {host_name, std::string_view("localhost")}) {
        if (!is_ascii(name)) {
            return CredentialStoreError{
                CredentialStoreErrorKind::GenerateTls,
                Cause::text("a subject alternative name must be ASCII text")};
        }
    }

    Key key(EVP_EC_gen("P-256"));
    if (!key) return generate_error("key generation failed");

    Certificate cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) {
        return generate_error("certificate allocation failed");
    }
    // A random positive 127-bit serial.
    Bignum serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return generate_error("serial number generation failed");
    }
    // The pair is never renewed and clients pin its fingerprint, so the validity spans any
    // plausible life of the installation.
    Time not_before(ASN1_TIME_new());
    Time not_after(ASN1_TIME_new());
    if (!not_before || !not_after ||
        ASN1_TIME_set_string_X509(not_before.get(), "19750101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(not_after.get(), "40960101000000Z") != 1 ||
        X509_set1_notBefore(cert.get(), not_before.get()) != 1 ||
        X509_set1_notAfter(cert.get(), not_after.get()) != 1) {
        return generate_error("validity period could not be set");
    }
    X509_NAME* subject = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("quorvane-linux-agent"),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), subject) != 1 ||
        X509_set_pubkey(cert.get(), key.get()) != 1) {
        return generate_error("certificate names could not be set");
    }

    Names names(sk_GENERAL_NAME_new_null());
    if (!names || !add_name(names.get(), host_name) || !add_name(names.get(), "localhost")) {
        return generate_error("subject alternative names could not be built");
    }
    Extension san(X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get()));
    if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1) {
        return generate_error("subject alternative names could not be added");
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        return generate_error("certificate signing failed");
    }

    Bio key_out(BIO_new(BIO_s_mem()));
    Bio cert_out(BIO_new(BIO_s_mem()));
    if (!key_out || !cert_out ||
        PEM_write_bio_PKCS8PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                      nullptr) != 1 ||
        PEM_write_bio_X509(cert_out.get(), cert.get()) != 1) {
        return generate_error("PEM encoding failed");
    }
    return GeneratedTls{bio_text(key_out.get()), bio_text(cert_out.get())};
}

Result<std::string, CredentialStoreError> certificate_fingerprint(
    std::string_view certificate_pem) {
    ERR_clear_error();
    Bio in(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    if (!in) {
        return CredentialStoreError{CredentialStoreErrorKind::DecodeCertificate,
                                    Cause::text(openssl_message("out of memory"))};
    }
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio skips any text before the first block and takes whatever label it has.
    const int ok = PEM_read_bio(in.get(), &name, &header, &data, &length);
    Bytes owned_name(reinterpret_cast<unsigned char*>(name));
    Bytes owned_header(reinterpret_cast<unsigned char*>(header));
    Bytes owned_data(data);
    if (ok != 1) {
        return CredentialStoreError{CredentialStoreErrorKind::DecodeCertificate,
                                    Cause::text(openssl_message("no PEM block found"))};
    }
    return der_certificate_fingerprint(
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
}

Result<std::string, CredentialStoreError> der_certificate_fingerprint(
    std::span<const std::uint8_t> certificate_der) {
    ERR_clear_error();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    if (EVP_Digest(certificate_der.data(), certificate_der.size(), digest.data(), &digest_length,
                   EVP_sha256(), nullptr) != 1) {
        return CredentialStoreError{CredentialStoreErrorKind::DecodeCertificate,
                                    Cause::text(openssl_message("digest failed"))};
    }
    return base::encode_base64(std::span<const std::uint8_t>(digest.data(), digest_length));
}

Result<TlsIdentity, CredentialStoreError> load_or_create_tls_identity(
    const std::filesystem::path& state_directory, std::string_view host_name) {
    if (auto prepared = prepare_state_directory(state_directory); !prepared) {
        return prepared.error();
    }
    TlsIdentity identity{
        state_directory / kTlsCertificateFileName, state_directory / kTlsPrivateKeyFileName, {}};
    const bool have_certificate = stat_succeeds(identity.certificate_path);
    const bool have_key = stat_succeeds(identity.private_key_path);
    if (have_certificate && !have_key) return CredentialStoreErrorKind::IncompleteTlsIdentity;
    if (have_key && !have_certificate) {
        // The key is written first, so a key alone is a first generation that ended before its
        // certificate: no client can have pinned a certificate that was never written, and the
        // pair is made anew. A key that cannot be removed makes the key's creation fail below.
        ::unlink(identity.private_key_path.c_str());
    }

    if (!have_certificate) {
        auto generated = generate_tls(host_name);
        if (!generated) return generated.error();
        // Each file appears complete or not at all, so a crash cannot leave half a key behind.
        if (auto key = create_file_once(identity.private_key_path, generated->private_key_pem);
            !key) {
            return create_once_error(key.error());
        }
        if (auto cert = create_file_once(identity.certificate_path, generated->certificate_pem);
            !cert) {
            // Without its certificate the key is useless and would block every later start.
            ::unlink(identity.private_key_path.c_str());
            return create_once_error(cert.error());
        }
    }

    auto certificate = read_state_file(identity.certificate_path, kMaxTlsFileBytes);
    if (!certificate) return certificate.error();
    if (auto key = read_state_file(identity.private_key_path, kMaxTlsFileBytes); !key)
        return key.error();
    auto fingerprint = certificate_fingerprint(*certificate);
    if (!fingerprint) return fingerprint.error();
    identity.certificate_sha256 = std::move(*fingerprint);
    return identity;
}

}  // namespace quorvane::identity
