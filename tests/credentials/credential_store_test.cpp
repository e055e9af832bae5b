/*
 * Tests the credential store through its file, credentials.json in a state directory. Some tests
 * write that file by hand and read it back; others go through insert and then look at the records,
 * the exact bytes and the mode on disk. The rules they hold to are that one bad record fails the
 * whole read, that a refused insert leaves the file as it was, and that only a missing file counts
 * as an empty store. Copies of a store share one lock, and the last tests cover what happens once
 * it is broken.
 */
#include "core/credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::credentials {
namespace {

using identity::CredentialStoreErrorKind;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kSecret = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";  // bytes 0..31

// The parse result is used unchecked, so pass only literals that are valid UUIDs.
base::Uuid uuid(const char* text) {
    return *base::Uuid::parse(text);
}

// Both ids are new each time, so two records collide only when a test copies an id from one to the
// other. `n` moves the creation time by that many seconds.
StoredCredential record(int n, std::string name = "iPad") {
    StoredCredential r;
    r.credential_id = base::Uuid::new_v4();
    r.workspace_system_id = base::Uuid::new_v4();
    r.client_name = std::move(name);
    r.secret = kSecret;
    r.granted_capabilities = {"system.heartbeat"};
    r.created_at = base::DateTime::from_unix(1'714'557'600 + n, 0);
    return r;
}

// lstat looks at a link itself and not at its target. The mask keeps the permission bits together
// with set-user-id, set-group-id and sticky, so a comparison with 0600 also shows that those three
// are off.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// The JSON of one record, on purpose not in the form the store writes: the workspace id has braces
// and capitals, and the time has an offset. `extra` is put in before created_at and must end with
// its own comma. Nothing is escaped, so name and secret must not contain quotes or backslashes.
std::string object(const std::string& name, const std::string& secret,
                   const std::string& extra = "") {
    return R"({"credential_id":"0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a",)"
           R"("workspace_system_id":"{4B7E0C4C-7A59-4E43-9B0B-0E3B5D3C8A11}",)"
           R"("client_name":")" +
           name + R"(","secret":")" + secret + R"(","granted_capabilities":["files.read"],)" +
           extra + R"("created_at":"2024-05-01T12:00:00+02:00"})";
}

class Store : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "credentials.json"; }
    // Reads by directory alone, without the store handle; load_locked is the way in that goes
    // through the handle's lock.
    Result<std::vector<StoredCredential>> read() const { return read_store(dir_.path()); }
    // Must stay above store_: members are initialised in the order of their declaration, and
    // store_ takes its path from here.
    TempDir dir_;
    CredentialStore store_{dir_.path()};
};

TEST_F(Store, AbsentFileIsEmptyAndTheFirstInsertCreatesIt) {
    auto empty = read();
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->empty());
    // Reading must not create the file; the insert below is what does.
    EXPECT_FALSE(std::filesystem::exists(file()));

    StoredCredential first;
    first.credential_id = uuid("0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a");
    first.workspace_system_id = uuid("4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11");
    first.client_name = "Anna's iPad";
    first.secret = kSecret;
    first.granted_capabilities = {"files.read", "system.heartbeat"};
    first.created_at = base::DateTime::from_unix(1'714'557'600, 0);
    ASSERT_TRUE(insert(store_, first));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(dir_.path()), 0700u);
    // Compared byte for byte: two spaces of indent, the members in a fixed order, the time in UTC
    // with a Z, and no line feed at the end.
    EXPECT_EQ(read_file(file()),
              "[\n"
              "  {\n"
              "    \"credential_id\": \"0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a\",\n"
              "    \"workspace_system_id\": \"4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11\",\n"
              "    \"client_name\": \"Anna's iPad\",\n"
              "    \"secret\": \"AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\",\n"
              "    \"granted_capabilities\": [\n"
              "      \"files.read\",\n"
              "      \"system.heartbeat\"\n"
              "    ],\n"
              "    \"created_at\": \"2024-05-01T10:00:00Z\"\n"
              "  }\n"
              "]");
    auto back = load_locked(store_);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), first);
}

TEST_F(Store, EncodesTheEmptyFormsCompactly) {
    EXPECT_EQ(encode_store({}).value(), "[]");
    auto r = record(0);
    r.granted_capabilities.clear();
    // The comma and line feed belong to the search: they show that the empty list closes on its
    // own line, with created_at following it.
    EXPECT_NE(encode_store({r}).value().find("\"granted_capabilities\": [],\n"), std::string::npos);
}

TEST_F(Store, ReadsBothRecordFormsAndSkipsUnknownMembers) {
    // The second record form is a plain array whose values are known by position: credential id,
    // workspace id, name, secret, capabilities, creation time. Its workspace id has no dashes,
    // which is also accepted.
    const std::string array_form =
        R"(["6f1d2c3b-4a59-4e43-9b0b-0e3b5d3c8a11","7e0c4c4b7a594e439b0b0e3b5d3c8a12","Mac",)"
        R"(")" +
        std::string(kSecret) + R"(",[],"2024-05-01T10:00:00Z"])";
    // Space around the outer array is allowed, and the unknown member "note" is skipped together
    // with everything nested in it.
    write_file(file(), " \n[" + object("iPad", kSecret, R"("note":{"x":[1,2]},)") + "," +
                           array_form + "]\n");
    auto records = read();
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), 2u);
    // The braces and capitals of the input are gone: an id is kept as a value, not as the text it
    // was read from.
    EXPECT_EQ((*records)[0].workspace_system_id.to_string(),
              "4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11");
    // 12:00 at +02:00 is 10:00 in UTC.
    EXPECT_EQ(base::format_rfc3339((*records)[0].created_at), "2024-05-01T10:00:00Z");
    EXPECT_EQ((*records)[1].client_name, "Mac");
    EXPECT_TRUE((*records)[1].granted_capabilities.empty());
}

TEST_F(Store, RefusesFilesThatDoNotDecode) {
    const struct {
        const char* name;
        std::string text;
        std::string want_prefix;
    } cases[] = {
        {"empty file", "", "failed to decode credentials: EOF while parsing a value"},
        {"not an array", object("iPad", kSecret), "failed to decode credentials: invalid type"},
        {"member twice", "[" + object("iPad", kSecret, R"("client_name":"x",)") + "]",
         "failed to decode credentials: duplicate field `client_name`"},
        {"missing member", R"([{"credential_id":"0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a"}])",
         "failed to decode credentials: missing field `workspace_system_id`"},
        {"short array form", R"([["0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a"]])",
         "failed to decode credentials: invalid length 1, expected struct StoredCredential with "
         "6 elements"},
        {"text after the array", "[]x", "failed to decode credentials: trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), c.text);
        auto records = read();
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().kind(), CredentialStoreErrorKind::DecodeCredentials);
        // Only the start of the message is fixed; what follows it may change without failing the
        // test.
        EXPECT_TRUE(records.error().message().starts_with(c.want_prefix))
            << records.error().message();
    }
    // The same directory reads well again as soon as the file is good, so a failed read leaves
    // nothing behind.
    write_file(file(), "[]");
    EXPECT_TRUE(read().value().empty());
}

// A good record stands before the bad one in every file, so a reader that kept the good records
// and dropped the rest would fail here. The secrets differ in how they are wrong: one is proper
// Base64 for 31 bytes and gets the length error. Another ends in 9 instead of 8, which sets a bit
// that 32 bytes leave unused, and the last lacks its "="; both of these get the encoding error.
TEST_F(Store, OneBadRecordFailsEveryRead) {
    const struct {
        const char* name;
        std::string text;
        CredentialStoreErrorKind want;
    } cases[] = {
        {"81-byte name", object(std::string(81, 'n'), kSecret),
         CredentialStoreErrorKind::InvalidCredential},
        {"empty name", object("", kSecret), CredentialStoreErrorKind::InvalidCredential},
        {"31-byte secret", object("iPad", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),
         CredentialStoreErrorKind::InvalidCredentialSecretLength},
        {"secret not canonical", object("iPad", "AAPIHaMVRlaXKEnGOF6BSpCCZqRGOIPZGBceBvtlCe3="),
         CredentialStoreErrorKind::InvalidCredentialSecret},
        {"secret without padding", object("iPad", "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3"),
         CredentialStoreErrorKind::InvalidCredentialSecret},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file(), "[" + object("fine", kSecret) + "," + c.text + "]");
        auto records = read();
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().kind(), c.want);
    }
    std::string caps = "[";
    for (int i = 0; i < 65; ++i)
        caps += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "\"";
    auto many = object("iPad", kSecret);
    // 14 is the length of ["files.read"] with its brackets and quotes. The list put in its place
    // holds 65 entries, c0 to c64.
    many.replace(many.find(R"(["files.read"])"), 14, caps + "]");
    write_file(file(), "[" + many + "]");
    EXPECT_EQ(read().error().kind(), CredentialStoreErrorKind::InvalidCredential);
}

// The link's target is a valid empty store, so it is refused for being a link and not for its
// content. The size limit is 262,144 bytes: 2 for the brackets plus 262,143 spaces is one too
// many, and with 262,142 spaces the file is read.
TEST_F(Store, RefusesUnsafePaths) {
    TempDir elsewhere;
    write_file(elsewhere / "credentials.json", "[]");
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"symbolic link",
         [&] { std::filesystem::create_symlink(elsewhere / "credentials.json", file()); }},
        {"262145 bytes", [&] { write_file(file(), "[]" + std::string(262143, ' ')); }},
        {"directory", [&] { std::filesystem::create_directory(file()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, which may be a link or a directory. For a link only
        // the link goes, not the file in `elsewhere`.
        std::filesystem::remove_all(file());
        c.arrange();
        auto records = read();
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().message(), "unsafe state path");
        // An insert has to refuse as well, or it would replace something it was unable to read.
        EXPECT_FALSE(insert(store_, record(0)));
    }
    std::filesystem::remove_all(file());
    write_file(file(), "[]" + std::string(262142, ' '));
    EXPECT_TRUE(read());
}

TEST_F(Store, OnlyAMissingFileIsAnEmptyStore) {
    // A link to itself cannot be inspected (ELOOP): an error, not an empty store that the next
    // insert would write over.
    std::filesystem::create_symlink("credentials.json", file());
    auto records = read();
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().kind(), CredentialStoreErrorKind::ReadMetadata);
    EXPECT_FALSE(insert(store_, record(0)));
    // The failed insert has not put a regular file in the link's place.
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
}

TEST_F(Store, UnreadableFileIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_file(file(), "[]");
    std::filesystem::permissions(file(), std::filesystem::perms::none);
    auto records = read();
    ASSERT_FALSE(records);
    // Inspecting a file needs no permission on the file itself, so this fails only when it is
    // opened, and the kind is Read, not ReadMetadata.
    EXPECT_EQ(records.error().kind(), CredentialStoreErrorKind::Read);
}

// A new record drops the old one that has the same workspace or the same credential id, and then
// goes to the end. From A, B, C the first replacement gives B, C, "A again", and the second gives
// C, "A again", "B again".
TEST_F(Store, InsertReplacesByWorkspaceAndById) {
    auto a = record(1, "A");
    auto b = record(2, "B");
    auto c = record(3, "C");
    ASSERT_TRUE(insert(store_, a));
    ASSERT_TRUE(insert(store_, b));
    ASSERT_TRUE(insert(store_, c));
    auto again = record(4, "A again");
    again.workspace_system_id = a.workspace_system_id;
    ASSERT_TRUE(insert(store_, again));
    auto same_id = record(5, "B again");
    same_id.credential_id = b.credential_id;
    ASSERT_TRUE(insert(store_, same_id));

    auto records = load_locked(store_).value();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].client_name, "C");
    EXPECT_EQ(records[1].client_name, "A again");
    EXPECT_EQ(records[2].client_name, "B again");
}

TEST_F(Store, HoldsAtMost64Records) {
    std::vector<StoredCredential> full;
    for (int i = 0; i < 64; ++i) full.push_back(record(i));
    // The full store is written directly, so the insert below is the first one this test makes.
    write_file(file(), encode_store(full).value());
    const auto before = read_file(file());

    auto refused = insert(store_, record(100));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "credential limit reached");
    EXPECT_EQ(read_file(file()), before);

    // The limit applies to the result, not to the count before the insert: the record that shares
    // this workspace goes and the new one comes, which leaves 64.
    auto replacing = record(101);
    replacing.workspace_system_id = full[10].workspace_system_id;
    ASSERT_TRUE(insert(store_, replacing));
    EXPECT_EQ(load_locked(store_).value().size(), 64u);
}

// Insert applies the rules of reading before it writes. Otherwise one bad record would get into
// the file and make every later read fail, the good records included.
TEST_F(Store, InsertRefusesWhatAReadWouldRefuse) {
    ASSERT_TRUE(insert(store_, record(0, "kept")));
    const auto before = read_file(file());
    std::string umlauts;
    // The name limit counts bytes: at two bytes each, 41 letters already exceed the 80 allowed.
    for (int i = 0; i < 41; ++i) umlauts += "\xc3\xbc";  // 41 characters, 82 bytes
    auto wide_caps = record(5);
    wide_caps.granted_capabilities.assign(65, "files.read");
    auto short_secret = record(6);
    short_secret.secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
    auto huge_ids = record(7);
    // 64 capabilities of 5000 bytes make 320,000 bytes, more than the 262,144 a read accepts, so
    // the size of the encoded file is what fails here.
    huge_ids.granted_capabilities.assign(64, std::string(5000, 'x'));
    // The byte 0xff never occurs in UTF-8, so this name cannot be written as JSON text; the error
    // therefore comes from encoding.
    auto not_utf8 = record(8, "bad\xff");
    const struct {
        const char* name;
        StoredCredential record;
        CredentialStoreErrorKind want;
    } cases[] = {
        {"80 characters but 82 bytes", record(1, umlauts),
         CredentialStoreErrorKind::InvalidCredential},
        {"empty name", record(2, ""), CredentialStoreErrorKind::InvalidCredential},
        {"65 capabilities", wide_caps, CredentialStoreErrorKind::InvalidCredential},
        {"31-byte secret", short_secret, CredentialStoreErrorKind::InvalidCredentialSecretLength},
        {"file over 256 KiB", huge_ids, CredentialStoreErrorKind::InvalidCredential},
        {"name not UTF-8", not_utf8, CredentialStoreErrorKind::EncodeCredentials},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inserted = insert(store_, c.record);
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().kind(), c.want);
        EXPECT_EQ(read_file(file()), before);
        EXPECT_TRUE(read());
    }
}

TEST_F(Store, ReplacingTheFileResetsItsMode) {
    write_file(file(), "[]");
    // Readable by everyone before the insert: the new file must get 0600 and not take over the
    // mode of the old one.
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    ASSERT_TRUE(insert(store_, record(0)));
    EXPECT_EQ(mode_of(file()), 0600u);
    // The store file must be the only entry left, so a helper file used while replacing it would
    // be reported here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename(), "credentials.json") << "left behind: " << entry.path();
    }
}

TEST_F(Store, ABrokenLockStaysBrokenForEveryHandle) {
    // The copy shares its lock with store_, so what breaks one handle has to show in the other.
    // The insert before the break proves that the copy worked until then.
    const CredentialStore copy = store_;
    ASSERT_TRUE(insert(copy, record(0)));
    try {
        auto guard = store_.lock().lock();
        ASSERT_TRUE(guard);
        // The guard is destroyed while the exception unwinds the stack, and that is what marks the
        // lock as broken.
        throw std::runtime_error("holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
    const auto before = read_file(file());
    // The second round shows that a refused attempt does not repair the lock.
    for (int i = 0; i < 2; ++i) {
        auto inserted = insert(copy, record(1));
        ASSERT_FALSE(inserted);
        EXPECT_EQ(inserted.error().message(), "credential store lock is unavailable");
        EXPECT_EQ(load_locked(store_).error().kind(), CredentialStoreErrorKind::CredentialLock);
    }
    EXPECT_EQ(read_file(file()), before);
    // A handle with its own lock is not affected.
    EXPECT_TRUE(load_locked(CredentialStore(dir_.path())));
}

// The target is an empty directory that would read as an empty store, so the refusal comes from
// the link in the path alone.
TEST_F(Store, SymlinkedStateDirectoryIsRefused) {
    TempDir real;
    const auto link = dir_.path() / "state-link";
    std::filesystem::create_symlink(real.path(), link);
    auto records = read_store(link);
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().message(), "unsafe state path");
}

}  // namespace
}  // namespace quorvane::credentials
