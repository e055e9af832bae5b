#pragma once

#include <string>
#include <vector>

namespace quorvane::test_support {

// A server certificate and its private key, both PEM.
struct IssuedCertificate {
    std::string certificate_pem;
    std::string private_key_pem;
};

// A throw-away certificate authority (P-256) for TLS tests on loopback.
class TestCa {
public:
    TestCa();
    // The authority of a PEM text holding its certificate and its private key.
    explicit TestCa(const std::string& certificate_and_key_pem);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certificate_pem() const noexcept { return certificate_pem_; }

    // A server certificate for the given subject alternative names: entries that read as IPv4
    // addresses become IP names, the others DNS names.
    IssuedCertificate issue(const std::vector<std::string>& names) const;

private:
    struct Key;
    Key* key_ = nullptr;
    void* certificate_ = nullptr;  // X509*
    std::string certificate_pem_;
};

}  // namespace quorvane::test_support
