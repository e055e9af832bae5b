#include "core/files/protection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

namespace fs = std::filesystem;

// The router of the agent over the real helper server, run in a child on a socket of its own;
// the daemon's state directory lives in the harness's directory.
class FileRoutes : public ::testing::Test {
protected:
    explicit FileRoutes(bool with_helper = true) {
        ::chmod(work.path().c_str(), 0755);
        if (with_helper) {
            helper.emplace(test_support::HelperOptions{.served_uid = ::geteuid(), .own_uid = 0});
            harness.state.tools.root_helper_socket_path = helper->socket_path();
        } else {
            harness.state.tools.root_helper_socket_path = work / "no-helper.sock";
        }
        fs::create_directories(state_dir());
        fs::permissions(state_dir(), fs::perms::owner_all);
        harness.state.file_protection = std::make_shared<mount_plan::PlanKeeper>(state_dir());
        harness.router.emplace(harness.state, harness.pool, route_table());
        test_support::write_file(state_dir() / "credentials.json.copy", "secret");
    }

    fs::path state_dir() const { return harness.state.config.state_directory; }
    std::string at(const std::string& relative) const { return (work / relative).string(); }

    Answer post(const test_support::RequestSigner& signer, const std::string& path,
                std::string_view kind, const std::string& payload) {
        return harness.call_signed(signer, "POST", path, RouterHarness::envelope(kind, payload));
    }
    // An upload of `data` (under 32 KiB) through one route family; the finish's answer.
    Answer upload(const test_support::RequestSigner& signer, const std::string& family,
                  const std::string& path, std::string_view data, bool overwrite) {
        const auto started =
            post(signer, family + "/write/start", "files.write.start",
                 fmt::format(R"({{"path":"{}","expected_size":{},"overwrite":{}}})", path,
                             data.size(), overwrite));
        if (started.status() != 200) return started;
        const std::string id(started.payload().at("upload_id").as_string());
        const auto chunk =
            post(signer, family + "/write/chunk", "files.write.chunk",
                 fmt::format(R"({{"upload_id":"{}","offset":0,"data":"{}"}})", id, base64(data)));
        if (chunk.status() != 200) return chunk;
        EXPECT_EQ(chunk.payload().at("upload_id").as_string(), id);
        EXPECT_EQ(chunk.payload().at("next_offset").as_int64(),
                  static_cast<std::int64_t>(data.size()));
        return post(signer, family + "/write/finish", "files.write.finish",
                    fmt::format(R"({{"upload_id":"{}"}})", id));
    }
    static std::string base64(std::string_view data);

    std::optional<test_support::Helper> helper;
    test_support::TempDir work;
    RouterHarness harness;
};

std::string FileRoutes::base64(std::string_view data) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const auto n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) |
                       std::uint8_t(data[i + 2]);
        out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
    }
    if (i + 1 == data.size()) {
        const auto n = std::uint8_t(data[i]) << 16;
        out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const auto n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8);
        out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
    }
    return out;
}

class DaemonFileRoutes : public FileRoutes {
protected:
    // No helper at all: the daemon's own routes never need it.
    DaemonFileRoutes() : FileRoutes(false) {}
};

TEST_F(DaemonFileRoutes, EveryOperationWorksWithoutTheHelper) {
    const auto client = harness.add_client(all_capabilities());
    auto answer = post(client, "/v1/files/directory", "files.directory.create",
                       fmt::format(R"({{"path":"{}","create_parents":true}})", at("a/b")));
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "files.directory.created");
    EXPECT_EQ(answer.payload().at("path").as_string(), at("a/b"));

    answer = upload(client, "/v1/files", at("a/b/f"), "hello world", false);
    ASSERT_EQ(answer.status(), 200) << answer.response.body;
    EXPECT_EQ(answer.kind(), "files.write.finished");
    EXPECT_EQ(answer.payload().at("path").as_string(), at("a/b/f"));
    EXPECT_EQ(answer.payload().at("size").as_int64(), 11);

    answer = post(client, "/v1/files/list", "files.list",
                  fmt::format(R"({{"path":"{}","execution_user":null}})", at("a/b")));
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "files.listing");
    EXPECT_EQ(answer.payload().at("parent_path").as_string(), at("a"));
    EXPECT_EQ(answer.payload().at("entries").as_array().at(0).at("kind").as_string(), "file");

    answer = post(client, "/v1/files/read", "files.read",
                  fmt::format(R"({{"path":"{}","offset":6}})", at("a/b/f")));
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "files.chunk");
    EXPECT_EQ(answer.payload().at("data").as_string(), base64("world"));
    EXPECT_TRUE(answer.payload().at("eof").as_bool());

    answer = post(client, "/v1/files/move", "files.move",
                  fmt::format(R"(["{}","{}"])", at("a/b/f"), at("a/g")));
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "files.moved");
    EXPECT_EQ(answer.payload().at("path").as_string(), at("a/g"));

    answer =
        post(client, "/v1/files/delete", "files.delete", fmt::format(R"([ "{}", true ])", at("a")));
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.kind(), "files.deleted");
    EXPECT_FALSE(fs::exists(work / "a"));
}

TEST_F(DaemonFileRoutes, RefusalsAndTheirAnswers) {
    const auto client = harness.add_client(all_capabilities());
    test_support::write_file(work / "file", "x");
    fs::create_directories(work / "dir");
    const std::string unknown = base::Uuid::new_v4().to_string();
    const struct {
        const char* name;
        std::string route;
        std::string kind;
        std::string payload;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"missing directory", "list", "files.list",
         fmt::format(R"({{"path":"{}"}})", at("missing")), 404, "file_not_found",
         "file operation failed: file I/O failed: No such file or directory (os error 2)"},
        {"list a file", "list", "files.list", fmt::format(R"({{"path":"{}"}})", at("file")), 400,
         "invalid_file_operation", "file operation failed: entry is not a directory"},
        {"offset 2^53", "read", "files.read",
         fmt::format(R"({{"path":"{}","offset":9007199254740992}})", at("file")), 400,
         "invalid_request", "contract validation failed: invalid field files.read.offset"},
        {"negative offset", "read", "files.read",
         fmt::format(R"({{"path":"{}","offset":-1}})", at("file")), 400, "invalid_request",
         "contract validation failed: invalid field request.body"},
        {"offset past the end", "read", "files.read",
         fmt::format(R"({{"path":"{}","offset":2}})", at("file")), 400, "invalid_file_operation",
         "file operation failed: file offset is invalid"},
        {"empty execution user", "list", "files.list",
         fmt::format(R"({{"path":"{}","execution_user":""}})", at("dir")), 400, "invalid_request",
         "contract validation failed: invalid field user.username"},
        {"delete without recursive", "delete", "files.delete",
         fmt::format(R"({{"path":"{}"}})", at("dir")), 400, "invalid_request",
         "contract validation failed: invalid field request.body"},
        {"relative path", "delete", "files.delete", R"({"path":"dir","recursive":false})", 400,
         "invalid_request", "contract validation failed: invalid field files.path"},
        {"delete the root", "delete", "files.delete", R"({"path":"//","recursive":true})", 400,
         "invalid_file_operation", "file operation failed: path is protected"},
        {"move onto an entry", "move", "files.move",
         fmt::format(R"({{"source_path":"{}","destination_path":"{}"}})", at("file"), at("dir")),
         409, "file_already_exists", "file operation failed: entry already exists"},
        {"directory exists", "directory", "files.directory.create",
         fmt::format(R"({{"path":"{}","create_parents":false}})", at("dir")), 500, "internal_error",
         "file operation failed: file I/O failed: File exists (os error 17)"},
        {"unknown upload", "write/finish", "files.write.finish",
         fmt::format(R"({{"upload_id":"{}"}})", unknown), 404, "file_not_found",
         "file operation failed: file entry was not found"},
        {"chunk not base64", "write/chunk", "files.write.chunk",
         fmt::format(R"({{"upload_id":"{}","offset":0,"data":"a"}})", unknown), 400,
         "invalid_request", "contract validation failed: invalid field files.write_chunk.data"},
        {"target exists", "write/start", "files.write.start",
         fmt::format(R"({{"path":"{}","expected_size":1,"overwrite":false}})", at("file")), 409,
         "file_already_exists", "file operation failed: entry already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = post(client, "/v1/files/" + c.route, c.kind, c.payload);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
    }
    EXPECT_TRUE(fs::exists(work / "dir"));
    EXPECT_EQ(test_support::read_file(work / "file"), "x");
}

TEST_F(DaemonFileRoutes, TheStateDirectoryIsOutOfReach) {
    const auto client = harness.add_client(all_capabilities());
    fs::create_symlink(state_dir(), work / "link");
    const std::string inner = (work / "link/credentials.json.copy").string();
    const struct {
        std::string route;
        std::string kind;
        std::string payload;
    } cases[] = {
        {"list", "files.list", fmt::format(R"({{"path":"{}"}})", state_dir().string())},
        {"read", "files.read", fmt::format(R"({{"path":"{}","offset":0}})", inner)},
        {"write/start", "files.write.start",
         fmt::format(R"({{"path":"{}","expected_size":1,"overwrite":true}})", inner)},
        {"directory", "files.directory.create",
         fmt::format(R"({{"path":"{}/x","create_parents":true}})", at("link"))},
        {"move", "files.move",
         fmt::format(R"({{"source_path":"{}","destination_path":"{}"}})", inner, at("stolen"))},
        {"delete", "files.delete", fmt::format(R"({{"path":"{}/","recursive":true}})", at("link"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const auto answer = post(client, "/v1/files/" + c.route, c.kind, c.payload);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.code(), "invalid_file_operation");
        EXPECT_EQ(answer.message(), "file operation failed: path is protected");
    }
    EXPECT_EQ(test_support::read_file(state_dir() / "credentials.json.copy"), "secret");
    EXPECT_FALSE(fs::exists(state_dir() / "x"));
}

TEST_F(DaemonFileRoutes, UploadsBelongToTheirCredentialAndKeepTheReplacedMode) {
    const auto owner = harness.add_client(all_capabilities());
    const auto other = harness.add_client(all_capabilities());
    test_support::write_file(work / "secret", "old");
    fs::permissions(work / "secret", fs::perms::owner_read | fs::perms::owner_write);
    const auto started =
        post(owner, "/v1/files/write/start", "files.write.start",
             fmt::format(R"({{"path":"{}","expected_size":3,"overwrite":true}})", at("secret")));
    ASSERT_EQ(started.status(), 200);
    const std::string id(started.payload().at("upload_id").as_string());
    const auto stolen =
        post(other, "/v1/files/write/chunk", "files.write.chunk",
             fmt::format(R"({{"upload_id":"{}","offset":0,"data":"{}"}})", id, base64("bad")));
    EXPECT_EQ(stolen.status(), 403);
    EXPECT_EQ(stolen.code(), "file_forbidden");
    ASSERT_EQ(post(owner, "/v1/files/write/chunk", "files.write.chunk",
                   fmt::format(R"({{"upload_id":"{}","offset":0,"data":"{}"}})", id, base64("new")))
                  .status(),
              200);
    ASSERT_EQ(post(owner, "/v1/files/write/finish", "files.write.finish",
                   fmt::format(R"({{"upload_id":"{}"}})", id))
                  .status(),
              200);
    EXPECT_EQ(test_support::read_file(work / "secret"), "new");
    EXPECT_EQ(fs::status(work / "secret").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // With an execution user the helper is needed, and there is none.
    const auto via_helper =
        post(owner, "/v1/files/list", "files.list",
             fmt::format(R"({{"path":"{}","execution_user":"alice"}})", work.path().string()));
    EXPECT_EQ(via_helper.status(), 503);
    EXPECT_EQ(via_helper.code(), "root_helper_unavailable");
    const auto root = post(owner, "/v1/root-files/list", "files.list",
                           fmt::format(R"({{"path":"{}"}})", work.path().string()));
    EXPECT_EQ(root.status(), 503);
}

// A mount table that cannot be read or decoded leaves no plan of the ways to the state
// directory: every file request of the daemon's own form is refused, as a shell is.
TEST_F(DaemonFileRoutes, WithoutAMountTableNothingRuns) {
    const auto client = harness.add_client(all_capabilities());
    test_support::write_file(work / "undecodable", "24 22 0:21 / /x\\9 rw - proc proc rw\n");
    for (const auto* table : {"missing", "undecodable"}) {
        SCOPED_TRACE(table);
        harness.state.file_protection =
            std::make_shared<mount_plan::PlanKeeper>(state_dir(), work / table);
        harness.router.emplace(harness.state, harness.pool, route_table());
        const auto answer = post(client, "/v1/files/read", "files.read",
                                 fmt::format(R"({{"path":"{}","offset":0}})",
                                             (state_dir() / "credentials.json.copy").string()));
        EXPECT_EQ(answer.status(), 500);
        EXPECT_EQ(answer.code(), "internal_error");
        const auto listing = post(client, "/v1/files/list", "files.list",
                                  fmt::format(R"({{"path":"{}"}})", work.path().string()));
        EXPECT_EQ(listing.status(), 500);
    }
}

TEST_F(DaemonFileRoutes, WithoutTheStateDirectoryReadNothingRuns) {
    harness.state.file_protection.reset();
    harness.router.emplace(harness.state, harness.pool, route_table());
    const auto client = harness.add_client(all_capabilities());
    const auto answer = post(client, "/v1/files/list", "files.list",
                             fmt::format(R"({{"path":"{}"}})", work.path().string()));
    EXPECT_EQ(answer.status(), 500);
    EXPECT_EQ(answer.message(), "file operation failed: internal file state failed");
}

TEST_F(FileRoutes, AnExecutionUserNeedsUserContextAndNeverRunsAsRoot) {
    const auto reader = harness.add_client({"files.read", "files.write"});
    const auto user = harness.add_client({"files.read", "files.write", "user.context"});
    test_support::write_file(work / "victim", "x");
    const std::string payload =
        fmt::format(R"({{"path":"{}","recursive":false,"execution_user":"alice"}})", at("victim"));
    const auto refused = post(reader, "/v1/files/delete", "files.delete", payload);
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.code(), "capability_not_granted");
    const auto seam = post(user, "/v1/files/delete", "files.delete", payload);
    EXPECT_EQ(seam.status(), 500);
    EXPECT_EQ(seam.code(), "internal_error");
    EXPECT_EQ(seam.message(), "root helper failed: root helper operation failed");
    EXPECT_TRUE(fs::exists(work / "victim"));
}

TEST_F(FileRoutes, RootRoutesRunInTheHelper) {
    const auto plain = harness.add_client({"files.read", "files.write"});
    const auto root = harness.add_client({"files.read", "files.write", "terminal.root"});
    // "terminal.root" is asked before the body is even read.
    const auto no_root = harness.call_signed(plain, "POST", "/v1/root-files/list", "not json");
    EXPECT_EQ(no_root.status(), 403);
    EXPECT_EQ(no_root.code(), "capability_not_granted");

    test_support::write_file(work / "file", "x");
    const struct {
        const char* name;
        std::string route;
        std::string kind;
        std::string payload;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"execution user named", "list", "files.list",
         fmt::format(R"({{"path":"{}","execution_user":"alice"}})", at("")), 400, "invalid_request",
         "contract validation failed: invalid field terminal.execution_user"},
        {"execution user invalid", "list", "files.list",
         fmt::format(R"({{"path":"{}","execution_user":""}})", at("")), 400, "invalid_request",
         "contract validation failed: invalid field user.username"},
        {"delete the root", "delete", "files.delete", R"({"path":"/","recursive":true})", 400,
         "invalid_file_operation", "root helper failed: file operation is invalid"},
        {"missing directory", "list", "files.list",
         fmt::format(R"({{"path":"{}"}})", at("missing")), 404, "root_terminal_not_found",
         "root helper failed: root terminal session was not found"},
        {"move onto an entry", "move", "files.move",
         fmt::format(R"({{"source_path":"{}","destination_path":"{}"}})", at("file"), at("file")),
         409, "file_already_exists", "root helper failed: file entry already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = post(root, "/v1/root-files/" + c.route, c.kind, c.payload);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
    }

    const auto listed = post(root, "/v1/root-files/list", "files.list",
                             fmt::format(R"({{"path":"{}","execution_user":null}})", at("")));
    ASSERT_EQ(listed.status(), 200);
    EXPECT_EQ(listed.payload().at("entries").as_array().size(), 1u);
    const auto finished = upload(root, "/v1/root-files", at("file"), "replaced", true);
    ASSERT_EQ(finished.status(), 200) << finished.response.body;
    EXPECT_EQ(test_support::read_file(work / "file"), "replaced");
    const auto read = post(root, "/v1/root-files/read", "files.read",
                           fmt::format(R"({{"path":"{}","offset":0}})", at("file")));
    ASSERT_EQ(read.status(), 200);
    EXPECT_EQ(read.payload().at("data").as_string(), base64("replaced"));
}

TEST_F(FileRoutes, UploadsStayOnTheSideThatStartedThem) {
    const auto client = harness.add_client(all_capabilities());
    const auto start = [&](const std::string& family, const std::string& name) {
        const auto answer =
            post(client, family + "/write/start", "files.write.start",
                 fmt::format(R"({{"path":"{}","expected_size":1,"overwrite":false}})", at(name)));
        EXPECT_EQ(answer.status(), 200);
        return std::string(answer.payload().at("upload_id").as_string());
    };
    const auto chunk = [&](const std::string& family, const std::string& id) {
        return post(client, family + "/write/chunk", "files.write.chunk",
                    fmt::format(R"({{"upload_id":"{}","offset":0,"data":"eA=="}})", id));
    };
    const auto daemons = start("/v1/files", "d");
    const auto roots = start("/v1/root-files", "r");
    const auto on_root = chunk("/v1/root-files", daemons);
    EXPECT_EQ(on_root.status(), 404);
    EXPECT_EQ(on_root.code(), "root_terminal_not_found");
    const auto on_daemon = chunk("/v1/files", roots);
    EXPECT_EQ(on_daemon.status(), 404);
    EXPECT_EQ(on_daemon.code(), "file_not_found");
    EXPECT_EQ(chunk("/v1/files", daemons).status(), 200);
    EXPECT_EQ(chunk("/v1/root-files", roots).status(), 200);
}

}  // namespace
}  // namespace quorvane::api
