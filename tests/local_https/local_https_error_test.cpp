#include "core/local_https/local_https_error.hpp"

#include "core/identity/credential_store_error.hpp"

#include <gtest/gtest.h>

namespace quorvane::local_https {
namespace {

TEST(LocalHttpsError, EachKindPrintsItsTextThenTheHeldError) {
    const identity::CredentialStoreError missing_key{
        identity::CredentialStoreErrorKind::IncompleteTlsIdentity};
    const struct {
        LocalHttpsErrorKind kind;
        Cause cause;
        const char* want;
    } cases[] = {
        {LocalHttpsErrorKind::Security, Cause::of(missing_key),
         "security initialization failed: TLS certificate and private key must either both "
         "exist or both be absent"},
        {LocalHttpsErrorKind::LoadTls, Cause::os_errno(ENOENT),
         "failed to load TLS configuration: No such file or directory (os error 2)"},
        {LocalHttpsErrorKind::Discovery,
         Cause::text("failed to operate mDNS responder: Daemon not running"),
         "mDNS publication failed: failed to operate mDNS responder: Daemon not running"},
        {LocalHttpsErrorKind::Serve, Cause::os_errno(EMFILE),
         "HTTPS server failed: Too many open files (os error 24)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.kind).name);
        EXPECT_EQ(LocalHttpsError(c.kind, c.cause).message(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::local_https
