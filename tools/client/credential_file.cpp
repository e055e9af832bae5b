#include "client/credential_file.hpp"

#include "core/identity/state_file.hpp"

namespace quorvane::client {
namespace {

constexpr std::size_t kMaxCredentialFileBytes = 65536;

}  // namespace

Result<void> write_new_credential_file(const std::filesystem::path& path,
                                       const ClientCredential& credential) {
    const std::string bytes = json::write_pretty(credential) + "\n";
    // Created once, at mode 0600 from the start, beside the name and linked to it: never over an
    // existing file, never through a link planted in its place, never half written.
    auto created = identity::create_file_once(path, bytes, 0600);
    if (!created) {
        if (created.error().target_exists()) return ClientErrorKind::CredentialFileExists;
        const int error = created.error().error.value();
        return os_error(created.error().step == identity::CreateOnceFailure::Step::CreateTemporary
                            ? ClientErrorKind::CreateCredentialFile
                            : ClientErrorKind::WriteCredentialFile,
                        error);
    }
    return {};
}

Result<ClientCredential> read_credential_file(const std::filesystem::path& path) {
    using Reason = identity::ReadFailure::Reason;
    auto bytes = identity::read_checked_file(path, {kMaxCredentialFileBytes, /*owner_only=*/true});
    if (!bytes) {
        const auto unsafe = [](std::string why) {
            return client_error(ClientErrorKind::UnsafeCredentialFile, std::move(why));
        };
        switch (bytes.error().reason) {
        case Reason::Inspect:
        case Reason::Open:
        case Reason::Read:
            return os_error(ClientErrorKind::ReadCredentialFile, bytes.error().error.value());
        case Reason::SymbolicLink: return unsafe("it is a symbolic link");
        case Reason::NotRegular: return unsafe("not a regular file");
        case Reason::OtherOwner: return unsafe("owned by another account");
        case Reason::OthersMayAccess:
            return unsafe("other accounts may access it (chmod 600 it, or pair again)");
        case Reason::TooLarge: return unsafe("larger than 64 KiB");
        }
        return unsafe("refused");
    }
    auto credential = json::read<ClientCredential>(*bytes);
    if (!credential) {
        return client_error(ClientErrorKind::DecodeCredentialFile, credential.error().message());
    }
    return std::move(*credential);
}

}  // namespace quorvane::client
