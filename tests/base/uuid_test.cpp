#include "core/base/uuid.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace quorvane::base {
namespace {

constexpr Uuid::Bytes kSample{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                              0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(Uuid, ReadsTheFourTextFormsInEitherCase) {
    const char* forms[] = {
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10b1-426F-9247-BB680E5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        auto id = Uuid::parse(form);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->bytes(), kSample);
        EXPECT_EQ(id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }
}

TEST(Uuid, RefusesWhatIsNotOneOfTheForms) {
    using enum UuidErrorKind;
    const struct {
        const char* name;
        std::string_view text;
        UuidErrorKind want;
    } cases[] = {
        {"empty", "", InvalidLength},
        {"31 digits", "67e5504410b1426f9247bb680e5fe0c", InvalidLength},
        {"33 digits", "67e5504410b1426f9247bb680e5fe0c80", InvalidLength},
        {"non-hex digit", "67e5504410b1426f9247bb680e5fe0cg", InvalidCharacter},
        {"hyphen moved", "67e5504-410b1-426f-9247-bb680e5fe0c8", InvalidGroups},
        {"hyphen missing in 36", "67e55044x10b1-426f-9247-bb680e5fe0c8", InvalidGroups},
        {"hyphen in 32-digit form", "67e55044-10b1426f9247bb680e5fe0c8", InvalidLength},
        {"hyphen where a digit belongs", "67e5504410b1426f9247bb680e5fe0-8", InvalidGroups},
        {"braces unbalanced", "{67e55044-10b1-426f-9247-bb680e5fe0c8)", InvalidCharacter},
        {"braces around 32 digits", "{67e5504410b1426f9247bb680e5fe0c8}", InvalidLength},
        {"upper-case urn prefix", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
         InvalidCharacter},
        {"urn with 32 digits", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", InvalidLength},
        {"leading space", " 67e55044-10b1-426f-9247-bb680e5fe0c", InvalidCharacter},
        {"embedded NUL",
         std::string_view("67e55044-10b1-426f-9247-bb680e5fe0\0"
                          "8",
                          36),
         InvalidCharacter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = Uuid::parse(c.text);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().kind(), c.want);
    }
}

TEST(Uuid, NewIdsAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::new_v4();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
        const std::string text = id.to_string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text).value(), id);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, AForkedChildNeverDrawsTheIdsItsParentDrawsNext) {
    (void)Uuid::new_v4();  // the thread's store now holds bytes for later ids
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Uuid::Bytes ids[4];
        for (auto& id : ids) id = Uuid::new_v4().bytes();
        const bool written = ::write(pipe_fds[1], ids, sizeof ids) == sizeof ids;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::set<Uuid> parent;
    for (int i = 0; i < 4; ++i) parent.insert(Uuid::new_v4());
    Uuid::Bytes ids[4];
    ASSERT_EQ(::read(pipe_fds[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& id : ids) EXPECT_FALSE(parent.contains(Uuid(id)));
}

TEST(Uuid, NilIsAllZero) {
    EXPECT_TRUE(Uuid{}.is_nil());
    EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(Uuid{kSample}.is_nil());
}

}  // namespace
}  // namespace quorvane::base
