#include "client/credential_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace quorvane::client {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

ClientCredential sample() {
    return ClientCredential{"127.0.0.1",
                            53419,
                            "c2hhMjU2IG9mIHRoZSBhZ2VudCBjZXJ0aWZpY2F0ZSE=",
                            base::Uuid::new_v4(),
                            base::Uuid::new_v4(),
                            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                            {"system.heartbeat", "system.inventory"}};
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sets the umask for one scope.
struct Umask {
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

TEST(CredentialFile, IsCreatedPrivateWhateverTheUmaskAndReadsBack) {
    TempDir dir;
    const auto path = dir / "credential.json";
    const auto credential = sample();
    {
        const Umask open_umask(0);
        ASSERT_TRUE(write_new_credential_file(path, credential));
    }
    EXPECT_EQ(mode_of(path), 0600);
    auto read = read_credential_file(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->agent_host, credential.agent_host);
    EXPECT_EQ(read->agent_port, credential.agent_port);
    EXPECT_EQ(read->certificate_sha256, credential.certificate_sha256);
    EXPECT_EQ(read->device_id, credential.device_id);
    EXPECT_EQ(read->credential_id, credential.credential_id);
    EXPECT_EQ(read->secret, credential.secret);
    EXPECT_EQ(read->granted_capabilities, credential.granted_capabilities);
}

TEST(CredentialFile, NeverReplacesAnExistingFileOrFollowsALink) {
    TempDir dir;
    const auto existing = dir / "existing.json";
    write_file(existing, "keep me");
    const auto target = dir / "target";
    const auto link = dir / "link.json";
    std::filesystem::create_symlink(target, link);  // dangling: O_CREAT would create the target

    for (const auto& path : {existing, link}) {
        SCOPED_TRACE(path.string());
        auto written = write_new_credential_file(path, sample());
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), ClientErrorKind::CredentialFileExists);
    }
    EXPECT_EQ(read_file(existing), "keep me");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(CredentialFile, RefusesFilesOthersCouldReadOrThatAreNotPlainFiles) {
    TempDir dir;
    const auto good = dir / "good.json";
    ASSERT_TRUE(write_new_credential_file(good, sample()));
    const auto text = read_file(good);

    const auto wide = dir / "wide.json";
    write_file(wide, text);
    ::chmod(wide.c_str(), 0640);
    const auto link = dir / "link.json";
    std::filesystem::create_symlink(good, link);
    const auto garbage = dir / "garbage.json";
    write_file(garbage, R"({"agent_host":"x"})");
    ::chmod(garbage.c_str(), 0600);

    struct Case {
        std::filesystem::path path;
        ClientErrorKind kind;
    };
    for (const auto& c : {Case{wide, ClientErrorKind::UnsafeCredentialFile},
                          Case{link, ClientErrorKind::UnsafeCredentialFile},
                          Case{dir.path(), ClientErrorKind::UnsafeCredentialFile},
                          Case{garbage, ClientErrorKind::DecodeCredentialFile},
                          Case{dir / "absent.json", ClientErrorKind::ReadCredentialFile}}) {
        SCOPED_TRACE(c.path.string());
        auto read = read_credential_file(c.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.kind) << read.error().message();
    }
}

}  // namespace
}  // namespace quorvane::client
