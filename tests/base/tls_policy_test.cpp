#include "core/base/tls_policy.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using Context = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Connection = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::vector<std::string> cipher_names(SSL* ssl) {
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        names.emplace_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }
    return names;
}

Context context_with_policy(const TlsPolicy& policy, const SSL_METHOD* method) {
    Context ctx(SSL_CTX_new(method));
    EXPECT_TRUE(ctx);
    auto applied = policy.apply(ctx.get());
    EXPECT_TRUE(applied) << (applied ? "" : applied.error().message());
    return ctx;
}

// A throw-away self-signed P-256 certificate for the server side of the handshake.
void add_server_identity(SSL_CTX* ctx) {
    Key key(EVP_EC_gen("P-256"));
    ASSERT_TRUE(key);
    Certificate cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    ASSERT_EQ(SSL_CTX_use_certificate(ctx, cert.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx, key.get()), 1);
}

// Runs a handshake between two connections joined by a memory BIO pair.
bool handshake(SSL* client, SSL* server) {
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    if (BIO_new_bio_pair(&client_bio, 0, &server_bio, 0) != 1) return false;
    SSL_set_bio(client, client_bio, client_bio);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    bool client_done = false;
    bool server_done = false;
    for (int round = 0; round < 20 && !(client_done && server_done); ++round) {
        if (!client_done) {
            const int r = SSL_do_handshake(client);
            if (r == 1)
                client_done = true;
            else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ)
                return false;
        }
        if (!server_done) {
            const int r = SSL_do_handshake(server);
            if (r == 1)
                server_done = true;
            else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ)
                return false;
        }
    }
    return client_done && server_done;
}

TEST(TlsPolicy, SuitesInOrderOfPreference) {
    const TlsPolicy policy = TlsPolicy::for_linked_openssl();
    Context ctx = context_with_policy(policy, TLS_method());
    Connection ssl(SSL_new(ctx.get()));
    const std::vector<std::string> want = {
        "TLS_AES_256_GCM_SHA384",        "TLS_AES_128_GCM_SHA256",
        "TLS_CHACHA20_POLY1305_SHA256",  "ECDHE-ECDSA-AES256-GCM-SHA384",
        "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305",
        "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-AES128-GCM-SHA256",
        "ECDHE-RSA-CHACHA20-POLY1305",
    };
    EXPECT_EQ(cipher_names(ssl.get()), want);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
}

TEST(TlsPolicy, GroupsOfferTheHybridOnlyWhenKnown) {
    const TlsPolicy policy = TlsPolicy::for_linked_openssl();
    std::vector<std::string> classic = {"X25519", "secp256r1", "secp384r1"};
    Context probe(SSL_CTX_new(TLS_method()));
    const bool hybrid = SSL_CTX_set1_groups_list(probe.get(), "X25519MLKEM768") == 1;
    if (hybrid) classic.insert(classic.begin(), "X25519MLKEM768");
    EXPECT_EQ(policy.groups(), classic);
}

TEST(TlsPolicy, HandshakeNegotiatesTheFirstSharedGroup) {
    const TlsPolicy policy = TlsPolicy::for_linked_openssl();
    Context server_ctx = context_with_policy(policy, TLS_server_method());
    add_server_identity(server_ctx.get());
    Context client_ctx = context_with_policy(policy, TLS_client_method());
    Connection server(SSL_new(server_ctx.get()));
    Connection client(SSL_new(client_ctx.get()));
    ASSERT_TRUE(handshake(client.get(), server.get()));
    EXPECT_EQ(SSL_version(client.get()), TLS1_3_VERSION);
    EXPECT_STREQ(SSL_get_cipher_name(client.get()), "TLS_AES_256_GCM_SHA384");
    if (policy.groups().front() == "X25519") {
        EXPECT_EQ(SSL_get_negotiated_group(client.get()), NID_X25519);
    }
}

TEST(TlsPolicy, TwelveUsesTheEcdheSuites) {
    const TlsPolicy policy = TlsPolicy::for_linked_openssl();
    Context server_ctx = context_with_policy(policy, TLS_server_method());
    add_server_identity(server_ctx.get());
    Context client_ctx = context_with_policy(policy, TLS_client_method());
    SSL_CTX_set_max_proto_version(client_ctx.get(), TLS1_2_VERSION);
    Connection server(SSL_new(server_ctx.get()));
    Connection client(SSL_new(client_ctx.get()));
    ASSERT_TRUE(handshake(client.get(), server.get()));
    EXPECT_EQ(SSL_version(client.get()), TLS1_2_VERSION);
    EXPECT_STREQ(SSL_get_cipher_name(client.get()), "ECDHE-ECDSA-AES256-GCM-SHA384");
}

TEST(TlsPolicy, InstalledOnce) {
    EXPECT_EQ(process_tls_policy(), nullptr);
    ASSERT_TRUE(install_process_tls_policy());
    ASSERT_NE(process_tls_policy(), nullptr);
    auto second = install_process_tls_policy();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), TlsPolicyErrorKind::AlreadyInstalled);
    EXPECT_EQ(process_tls_policy()->groups(), TlsPolicy::for_linked_openssl().groups());
}

}  // namespace
}  // namespace quorvane::base
