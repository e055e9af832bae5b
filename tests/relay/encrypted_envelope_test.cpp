#include "core/relay/encrypted_envelope.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/openssl_reference.hpp"
#include "support/test_support.hpp"

namespace quorvane::relay {
namespace {

namespace ref = test_support::reference;

const std::string kAgent = "linux:6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kApp = "ios:3f2504e0-4f89-41d3-9a0c-0305e82c3301";

pairing::Bytes32 secret_bytes(std::uint8_t first) {
    pairing::Bytes32 out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first ^ i);
    return out;
}
const pairing::Bytes32 kSecret = secret_bytes(0x5a);

ref::Bytes vec(const pairing::Bytes32& b) {
    return ref::Bytes(b.begin(), b.end());
}

std::string reference_key_id(const pairing::Bytes32& secret) {
    return base::encode_base64(ref::relay_key_id(secret));
}

ref::Bytes reference_session_key(const pairing::Bytes32& secret, const std::string& low,
                                 const std::string& high) {
    return ref::relay_session_key(secret, low, high);
}

// An envelope sealed the way the app does it, with the reference primitives.
EncryptedEnvelope app_sealed(std::string_view plaintext,
                             std::string message_id_text = "1b4e28ba-2fa1-41d2-883f-0016d3cca427") {
    EncryptedEnvelope e;
    e.version = 1;
    e.message_id = *base::Uuid::parse(message_id_text);
    e.sender_device_id = kApp;
    e.recipient_device_id = kAgent;
    e.key_id = reference_key_id(kSecret);
    const ref::Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string aad =
        "1\n" + e.message_id.to_string() + "\n" + kApp + "\n" + kAgent + "\n" + e.key_id;
    const ref::Bytes key = reference_session_key(kSecret, kApp, kAgent);
    ref::Bytes sealed = ref::aes_gcm_seal(key, nonce, aad, ref::bytes_of(plaintext));
    e.nonce = base::encode_base64(nonce);
    e.ciphertext =
        base::encode_base64(std::span<const std::uint8_t>(sealed.data(), sealed.size() - 16));
    e.tag =
        base::encode_base64(std::span<const std::uint8_t>(sealed.data() + sealed.size() - 16, 16));
    return e;
}

const std::string kRequest =
    R"({"version":1,"requestID":"7c9e6679-7425-40de-944b-e07fc1f90ae7","method":"POST",)"
    R"("path":"/v1/heartbeat","body":"e30="})";

TEST(RelayKeyId, IsTheTruncatedDigestOfLabelAndSecret) {
    const std::string id = relay_key_id(kSecret);
    EXPECT_EQ(id, reference_key_id(kSecret));
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(22), "==");
    EXPECT_NE(relay_key_id(secret_bytes(0x5b)), id);
}

TEST(DeriveSessionKey, OrdersTheDeviceIdsBytewise) {
    const struct {
        std::string a, b, low, high;
    } cases[] = {
        {kAgent, kApp, kApp, kAgent},
        {"linux:ab", "linux:a", "linux:a", "linux:ab"},  // a proper prefix is the smaller
        {"z", "\x80", "z", "\x80"},                      // bytes compare unsigned
        {"same", "same", "same", "same"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.low + " | " + c.high);
        const auto want = reference_session_key(kSecret, c.low, c.high);
        EXPECT_EQ(vec(derive_session_key(kSecret, c.a, c.b).bytes()), want);
        EXPECT_EQ(vec(derive_session_key(kSecret, c.b, c.a).bytes()), want);
    }
}

TEST(EnvelopeAad, UsesTheCanonicalMessageIdAndTheTextsAsWritten) {
    auto e = read_envelope(
        R"({"version":1,"messageID":"{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}",)"
        R"("senderDeviceID":"ios:X ","recipientDeviceID":"linux:Y","keyID":"k==","nonce":"",)"
        R"("ciphertext":"","tag":""})");
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(envelope_aad(*e), "1\n1b4e28ba-2fa1-41d2-883f-0016d3cca427\nios:X \nlinux:Y\nk==");
}

TEST(OpenEnvelope, OpensWhatTheAppSealed) {
    auto request = open_envelope(app_sealed(kRequest), kSecret);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->path, "/v1/heartbeat");
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "e30=");
    EXPECT_EQ(request->request_id.to_string(), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

TEST(OpenEnvelope, AcceptsOtherMessageIdFormsOverTheCanonicalAad) {
    auto e = read_envelope(write_envelope(app_sealed(kRequest)));
    ASSERT_TRUE(e);
    std::string text = write_envelope(*e);
    const std::string lower = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    text.replace(text.find(lower), lower.size(), "{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}");
    auto braced = read_envelope(text);
    ASSERT_TRUE(braced);
    EXPECT_TRUE(open_envelope(*braced, kSecret));
}

TEST(OpenEnvelope, RefusesEveryAlteration) {
    using enum RelayErrorKind;
    const struct {
        const char* name;
        void (*change)(EncryptedEnvelope&);
        RelayErrorKind want;
    } cases[] = {
        {"key id one character off", [](EncryptedEnvelope& e) { e.key_id[0] ^= 1; },
         UnknownCredential},
        {"key id without padding", [](EncryptedEnvelope& e) { e.key_id.resize(22); },
         UnknownCredential},
        {"key id in other case",
         [](EncryptedEnvelope& e) {
             for (char& ch : e.key_id) {
                 if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
             }
         },
         UnknownCredential},
        {"nonce of 11 bytes",
         [](EncryptedEnvelope& e) { e.nonce = base::encode_base64(std::string(11, 'n')); },
         Cryptography},
        {"nonce of 13 bytes",
         [](EncryptedEnvelope& e) { e.nonce = base::encode_base64(std::string(13, 'n')); },
         Cryptography},
        {"nonce not canonical", [](EncryptedEnvelope& e) { e.nonce += "\n"; }, Cryptography},
        {"other nonce",
         [](EncryptedEnvelope& e) { e.nonce = base::encode_base64(std::string(12, 'n')); },
         Cryptography},
        {"tag of 15 bytes",
         [](EncryptedEnvelope& e) { e.tag = base::encode_base64(std::string(15, 't')); },
         Cryptography},
        {"tag not canonical", [](EncryptedEnvelope& e) { e.tag.pop_back(); }, Cryptography},
        {"tag altered", [](EncryptedEnvelope& e) { e.tag[3] = e.tag[3] == 'A' ? 'B' : 'A'; },
         Cryptography},
        {"ciphertext altered",
         [](EncryptedEnvelope& e) { e.ciphertext[5] = e.ciphertext[5] == 'A' ? 'B' : 'A'; },
         Cryptography},
        {"ciphertext not canonical", [](EncryptedEnvelope& e) { e.ciphertext = "A"; },
         Cryptography},
        {"version changed", [](EncryptedEnvelope& e) { e.version = 2; }, Cryptography},
        {"message id changed",
         [](EncryptedEnvelope& e) {
             e.message_id = *base::Uuid::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca428");
         },
         Cryptography},
        {"sender changed", [](EncryptedEnvelope& e) { e.sender_device_id += "x"; }, Cryptography},
        {"other recipient", [](EncryptedEnvelope& e) { e.recipient_device_id = "linux:other"; },
         Cryptography},
        {"device ids swapped (same session key)",
         [](EncryptedEnvelope& e) { std::swap(e.sender_device_id, e.recipient_device_id); },
         Cryptography},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptedEnvelope e = app_sealed(kRequest);
        c.change(e);
        auto opened = open_envelope(e, kSecret);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), c.want);
    }
}

TEST(OpenEnvelope, ASecretOfAnotherCredentialIsUnknown) {
    EXPECT_EQ(open_envelope(app_sealed(kRequest), secret_bytes(0x11)).error(),
              RelayErrorKind::UnknownCredential);
}

TEST(OpenEnvelope, PlaintextThatIsNoRequestIsAJsonError) {
    const struct {
        const char* name;
        std::string plaintext;
    } cases[] = {
        {"empty plaintext", ""},
        {"not JSON", "hello"},
        {"missing path", R"({"version":1,"requestID":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
                         R"("method":"GET","body":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_envelope(app_sealed(c.plaintext), kSecret);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), RelayErrorKind::Json);
        EXPECT_EQ(opened.error().message().rfind("relay JSON is invalid: ", 0), 0u);
    }
    auto empty = decrypt_envelope(app_sealed(""), kSecret);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(SealEnvelope, TheAppOpensTheAnswer) {
    const std::string answer = R"({"kind":"response","status":200,"body":"e30="})";
    auto sealed = seal_envelope(pairing::as_bytes(answer), kSecret, kAgent, kApp);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(sealed->version, 1);
    EXPECT_EQ(sealed->sender_device_id, kAgent);
    EXPECT_EQ(sealed->recipient_device_id, kApp);
    // The answer names the same credential as the request it answers.
    EXPECT_EQ(sealed->key_id, app_sealed(kRequest).key_id);
    EXPECT_EQ(sealed->nonce.size(), 16u);
    EXPECT_EQ(sealed->tag.size(), 24u);

    const std::string aad = "1\n" + sealed->message_id.to_string() + "\n" + kAgent + "\n" + kApp +
                            "\n" + sealed->key_id;
    auto opened = ref::aes_gcm_open(
        reference_session_key(kSecret, kApp, kAgent), *base::decode_base64(sealed->nonce), aad,
        *base::decode_base64(sealed->ciphertext), *base::decode_base64(sealed->tag));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), answer);
    EXPECT_EQ(decrypt_envelope(*sealed, kSecret).value(), answer);
}

TEST(SealEnvelope, DrawsAFreshNonceAndMessageIdEachTime) {
    auto a = seal_envelope({}, kSecret, kAgent, kApp);
    auto b = seal_envelope({}, kSecret, kAgent, kApp);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->message_id, b->message_id);
    EXPECT_EQ(a->ciphertext, "");
}

TEST(EnvelopeJson, WritesTheMembersInOrder) {
    EncryptedEnvelope e = app_sealed("x");
    EXPECT_EQ(write_envelope(e),
              R"({"version":1,"messageID":"1b4e28ba-2fa1-41d2-883f-0016d3cca427",)"
              R"("senderDeviceID":")" +
                  kApp + R"(","recipientDeviceID":")" + kAgent + R"(","keyID":")" + e.key_id +
                  R"(","nonce":")" + e.nonce + R"(","ciphertext":")" + e.ciphertext +
                  R"(","tag":")" + e.tag + R"("})");
}

TEST(EnvelopeJson, ReadingRules) {
    const std::string tail =
        R"("messageID":"1b4e28ba2fa141d2883f0016d3cca427","senderDeviceID":"a",)"
        R"("recipientDeviceID":"b","keyID":"k","nonce":"","ciphertext":"","tag":"")";
    const struct {
        const char* name;
        std::string text;
        bool good;
    } cases[] = {
        {"version 2 reads", R"({"version":2,)" + tail + "}", true},
        {"unknown member ignored", R"({"extra":null,"version":1,)" + tail + "}", true},
        {"version 256", R"({"version":256,)" + tail + "}", false},
        {"version -1", R"({"version":-1,)" + tail + "}", false},
        {"missing member", "{" + tail + "}", false},
        {"repeated member", R"({"version":1,"version":1,)" + tail + "}", false},
        {"repeated unknown member", R"({"x":1,"x":1,"version":1,)" + tail + "}", false},
        {"array form", R"([1,"1b4e28ba2fa141d2883f0016d3cca427","a","b","k","","",""])", false},
        {"message id not a UUID", R"({"version":1,"messageID":"m",)" + tail.substr(47) + "}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = read_envelope(c.text);
        EXPECT_EQ(static_cast<bool>(e), c.good);
        if (!e) {
            EXPECT_EQ(e.error().kind(), RelayErrorKind::Json);
        }
    }
}

credentials::StoredCredential credential(std::string name, std::string secret) {
    credentials::StoredCredential c;
    c.credential_id = base::Uuid::new_v4();
    c.workspace_system_id = base::Uuid::new_v4();
    c.client_name = std::move(name);
    c.secret = std::move(secret);
    return c;
}

TEST(FindCredential, TakesTheFirstMatchAndSkipsUnusableSecrets) {
    const std::string good = base::encode_base64(kSecret);
    const std::vector<credentials::StoredCredential> list = {
        credential("short", base::encode_base64(std::string(31, 's'))),
        credential("not base64", "!!!!"),
        credential("other", base::encode_base64(secret_bytes(0x01))),
        credential("first", good),
        credential("second", good),
    };
    auto found = find_credential_in(list, relay_key_id(kSecret));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->client_name, "first");
    EXPECT_EQ(find_credential_in(list, relay_key_id(secret_bytes(0x77))).error(),
              RelayErrorKind::UnknownCredential);
    EXPECT_EQ(find_credential_in({}, relay_key_id(kSecret)).error(),
              RelayErrorKind::UnknownCredential);
    // The 31-byte secret has a key id of its own, but it never names a credential.
    EXPECT_EQ(find_credential_in({list[0]}, "").error(), RelayErrorKind::UnknownCredential);
}

TEST(FindCredential, ReadsTheStoreAfreshEachTime) {
    test_support::TempDir dir;
    const credentials::CredentialStore store(dir.path());
    EXPECT_EQ(find_credential_by_key_id(store, relay_key_id(kSecret)).error(),
              RelayErrorKind::UnknownCredential);
    ASSERT_TRUE(credentials::insert(store, credential("ipad", base::encode_base64(kSecret))));
    auto found = find_credential_by_key_id(store, relay_key_id(kSecret));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->client_name, "ipad");
}

TEST(FindCredential, AnUnreadableStoreIsAStoreError) {
    test_support::TempDir dir;
    test_support::write_file(dir / "credentials.json", "not json");
    auto found = find_credential_by_key_id(credentials::CredentialStore(dir.path()), "k");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), RelayErrorKind::Store);
    // The store's own text, with no relay prefix.
    EXPECT_EQ(found.error().message().rfind("failed to decode credentials", 0), 0u);
}

}  // namespace
}  // namespace quorvane::relay
