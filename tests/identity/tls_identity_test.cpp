#include "core/identity/tls_identity.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::identity {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
std::unique_ptr<X509, X509Free> parse_certificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::unique_ptr<X509, X509Free>(cert);
}

// The subject alternative names in order, IP addresses in their text form.
std::vector<std::string> alternative_names(X509* cert) {
    std::vector<std::string> out;
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            const auto* s = name->d.dNSName;
            out.push_back("DNS:" +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<std::size_t>(ASN1_STRING_length(s))));
        } else if (name->type == GEN_IPADD) {
            const auto* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
            ::inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text);
            out.push_back(std::string("IP:") + text);
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

TEST(TlsIdentity, CreatesThePairOnceAndReusesIt) {
    TempDir dir;
    const auto state = dir / "state";
    auto first = load_or_create_tls_identity(state, "box.example");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->certificate_path, state / "tls-certificate.pem");
    EXPECT_EQ(first->private_key_path, state / "tls-private-key.pem");
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(first->certificate_path), 0600u);
    EXPECT_EQ(mode_of(first->private_key_path), 0600u);
    EXPECT_EQ(first->certificate_sha256.size(), 44u);
    EXPECT_EQ(first->certificate_sha256.back(), '=');

    const auto cert_bytes = read_file(first->certificate_path);
    const auto key_bytes = read_file(first->private_key_path);
    EXPECT_TRUE(key_bytes.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(cert_bytes.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_EQ(cert_bytes.find('\r'), std::string::npos);
    EXPECT_EQ(key_bytes.find('\r'), std::string::npos);
    // No temporary file of the create-once writes stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state),
                            std::filesystem::directory_iterator()),
              2);

    auto second = load_or_create_tls_identity(state, "other-name");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->certificate_sha256, first->certificate_sha256);
    EXPECT_EQ(read_file(first->certificate_path), cert_bytes);
    EXPECT_EQ(read_file(first->private_key_path), key_bytes);
}

TEST(TlsIdentity, FingerprintMatchesTheOpensslTool) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl tool";
    TempDir dir;
    auto tls = load_or_create_tls_identity(dir.path(), "box");
    ASSERT_TRUE(tls) << tls.error().message();
    const auto out = dir / "fingerprint";
    const std::string command = "/usr/bin/openssl x509 -in '" + tls->certificate_path.string() +
                                "' -outform DER | /usr/bin/openssl dgst -sha256 -binary | "
                                "base64 > '" +
                                out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(out), tls->certificate_sha256 + "\n");
}

TEST(TlsIdentity, CertificateIsSelfSignedEcdsaP256ForTheNames) {
    const struct {
        const char* host;
        std::vector<std::string> want;
    } cases[] = {
        {"box.example", {"DNS:box.example", "DNS:localhost"}},
        {"192.0.2.7", {"IP:192.0.2.7", "DNS:localhost"}},
        {"2001:db8::1", {"IP:2001:db8::1", "DNS:localhost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto generated = generate_tls(c.host);
        ASSERT_TRUE(generated) << generated.error().message();
        auto cert = parse_certificate(generated->certificate_pem);
        ASSERT_TRUE(cert);
        EXPECT_EQ(alternative_names(cert.get()), c.want);
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        ASSERT_NE(key, nullptr);
        char group[64] = {};
        ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
        EXPECT_STREQ(group, "prime256v1");
        EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
        EXPECT_EQ(X509_verify(cert.get(), key), 1);
        EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK);
    }
}

TEST(TlsIdentity, NonAsciiHostNameCannotBeEncoded) {
    TempDir dir;
    auto tls = load_or_create_tls_identity(dir.path(),
                                           "b\xc3\xbc"
                                           "ro");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().kind(), CredentialStoreErrorKind::GenerateTls);
    EXPECT_TRUE(tls.error().message().starts_with("failed to generate TLS identity: "));
    EXPECT_FALSE(std::filesystem::exists(dir / "tls-private-key.pem"));
}

// A certificate alone is an identity clients may have pinned, which a new key would break; a key
// alone is a generation that never got to its certificate, and is replaced.
TEST(TlsIdentity, ACertificateWithoutItsKeyIsAnErrorAndAKeyAloneIsReplaced) {
    TempDir dir;
    write_file(dir / "tls-certificate.pem", "x");
    auto tls = load_or_create_tls_identity(dir.path(), "box");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().message(),
              "TLS certificate and private key must either both exist or both be absent");
    EXPECT_EQ(read_file(dir / "tls-certificate.pem"), "x");

    TempDir alone;
    write_file(alone / "tls-private-key.pem", "-----BEGIN PRIVATE KEY-----\n");
    auto made = load_or_create_tls_identity(alone.path(), "box");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(read_file(made->private_key_path).starts_with("-----BEGIN PRIVATE KEY-----\nM"));
    EXPECT_EQ(mode_of(made->private_key_path), 0600u);
    EXPECT_TRUE(read_file(made->certificate_path).starts_with("-----BEGIN CERTIFICATE-----\n"));
}

TEST(TlsIdentity, RefusesUnsafeFiles) {
    TempDir source;
    auto good = load_or_create_tls_identity(source.path(), "box");
    ASSERT_TRUE(good) << good.error().message();
    const auto cert_pem = read_file(good->certificate_path);
    const auto key_pem = read_file(good->private_key_path);

    const struct {
        const char* name;
        void (*arrange)(const std::filesystem::path& dir, const std::string& cert,
                        const std::string& key, const std::filesystem::path& elsewhere);
    } cases[] = {
        {"certificate is a symbolic link",
         [](const auto& dir, const auto&, const auto& key, const auto& elsewhere) {
             std::filesystem::create_symlink(elsewhere / "tls-certificate.pem",
                                             dir / "tls-certificate.pem");
             write_file(dir / "tls-private-key.pem", key);
         }},
        {"key is a symbolic link",
         [](const auto& dir, const auto& cert, const auto&, const auto& elsewhere) {
             write_file(dir / "tls-certificate.pem", cert);
             std::filesystem::create_symlink(elsewhere / "tls-private-key.pem",
                                             dir / "tls-private-key.pem");
         }},
        {"certificate of 65537 bytes",
         [](const auto& dir, const auto& cert, const auto& key, const auto&) {
             write_file(dir / "tls-certificate.pem", cert + std::string(65537 - cert.size(), '\n'));
             write_file(dir / "tls-private-key.pem", key);
         }},
        {"certificate is a directory",
         [](const auto& dir, const auto&, const auto& key, const auto&) {
             std::filesystem::create_directory(dir / "tls-certificate.pem");
             write_file(dir / "tls-private-key.pem", key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path(), cert_pem, key_pem, source.path());
        auto tls = load_or_create_tls_identity(dir.path(), "box");
        ASSERT_FALSE(tls);
        EXPECT_EQ(tls.error().message(), "unsafe state path");
    }
}

TEST(TlsIdentity, FingerprintTakesTheFirstBlockWhateverItsLabel) {
    TempDir dir;
    auto tls = load_or_create_tls_identity(dir.path(), "box");
    ASSERT_TRUE(tls);
    auto pem = read_file(tls->certificate_path);
    const auto with_text = "comment before the block\n" + pem + "trailing text\n";
    EXPECT_EQ(certificate_fingerprint(with_text).value(), tls->certificate_sha256);
    pem.replace(pem.find("CERTIFICATE"), 11, "SOMETHING");
    pem.replace(pem.find("CERTIFICATE"), 11, "SOMETHING");
    EXPECT_EQ(certificate_fingerprint(pem).value(), tls->certificate_sha256);

    auto broken = certificate_fingerprint("not a PEM file\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), CredentialStoreErrorKind::DecodeCertificate);
    EXPECT_TRUE(broken.error().message().starts_with("failed to decode TLS certificate: "));
}

TEST(TlsIdentity, UndecodableCertificateIsNeverReplaced) {
    TempDir dir;
    write_file(dir / "tls-certificate.pem", "garbage\n");
    write_file(dir / "tls-private-key.pem", "garbage\n");
    auto tls = load_or_create_tls_identity(dir.path(), "box");
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().kind(), CredentialStoreErrorKind::DecodeCertificate);
    EXPECT_EQ(read_file(dir / "tls-certificate.pem"), "garbage\n");
}

}  // namespace
}  // namespace quorvane::identity
