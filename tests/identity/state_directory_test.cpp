#include "core/identity/state_directory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace quorvane::identity {
namespace {

using test_support::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(StateDirectory, CreatesMissingDirectoriesAndMakesTheLastPrivate) {
    TempDir dir;
    const auto state = dir / "a" / "b" / "state";
    ASSERT_TRUE(ensure_private_directory(state));
    EXPECT_EQ(mode_of(state), 0700);
    // Created ancestors keep their creation mode (0777 less the umask), never gain 0700 only.
    EXPECT_EQ(mode_of(dir / "a") & 0700, 0700);
}

TEST(StateDirectory, TightensAnExistingDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "state");
    ASSERT_EQ(::chmod((dir / "state").c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_directory(dir / "state"));
    EXPECT_EQ(mode_of(dir / "state"), 0700);
    ASSERT_EQ(::chmod((dir / "state").c_str(), 0755), 0);
    ASSERT_TRUE(prepare_state_directory(dir / "state"));
    EXPECT_EQ(mode_of(dir / "state"), 0700);
}

TEST(StateDirectory, RefusesASymbolicLinkEvenToADirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ASSERT_EQ(::chmod((dir / "real").c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(dir / "real", dir / "state");

    auto identity_result = ensure_private_directory(dir / "state");
    ASSERT_FALSE(identity_result);
    EXPECT_EQ(identity_result.error().message(), "state directory is not a safe directory");
    auto store_result = prepare_state_directory(dir / "state");
    ASSERT_FALSE(store_result);
    EXPECT_EQ(store_result.error().message(), "unsafe state path");
    // The link's target was left alone.
    EXPECT_EQ(mode_of(dir / "real"), 0755);
}

TEST(StateDirectory, AFileInThePlaceIsACreateFailure) {
    TempDir dir;
    test_support::write_file(dir / "state", "not a directory");
    auto result = ensure_private_directory(dir / "state");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IdentityErrorKind::CreateDirectory);
    EXPECT_EQ(result.error().message().rfind("failed to create state directory: ", 0), 0U);
}

TEST(StateDirectory, UnwritableParentIsACreateFailure) {
    if (::geteuid() == 0) GTEST_SKIP() << "root creates directories whatever the parent's mode";
    TempDir dir;
    std::filesystem::create_directory(dir / "locked");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0500), 0);
    auto result = prepare_state_directory(dir / "locked" / "state");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "failed to create state directory: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quorvane::identity
