/*
 * Runs requests through execute_request and compares the encoded answers, so results, error codes
 * and wire text are checked together. Requests that name an execution user meet scripted Getent
 * lookups and Runuser workers, while those without one act on real files in a temporary directory.
 * An upload goes start, chunk, finish, joined by the id in the start answer, and lives in either
 * the worker table or the root table. UserState holds the script and the helper state it feeds;
 * MakingRunner wraps that script where a worker's file must exist on disk. The last test checks
 * how a listing is cut to a size limit.
 */
#include "core/root_helper_server/operations/files_rows.hpp"

#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/user_worker/protocol.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::encode_response;
using root_helper::RootHelperRequest;

namespace {

using test_support::TempDir;

// Taking the request by value lets the table-driven tests pass a copy of a const case. The answer
// comes back as JSON text, so an expectation also covers field names and their order.
std::string answer(RootHelperRequest request, RootHelperState& state) {
    return encode_response(execute_request(std::move(request), state));
}

// A helper state whose lookups and workers are scripted: "ann" is a login user, "ghost" is
// unknown, "root" is root; every worker run answers `worker_answer` in turn.
struct UserState {
    TempDir dir;
    // Shared with `state`, so that a test can still read the recorded calls here after the helper
    // has used the runner, even when `state.runner` is later replaced by a wrapper around it.
    std::shared_ptr<test_support::FakeRunner> runner = std::make_shared<test_support::FakeRunner>();
    RootHelperState state;

    // With no answers given, no Runuser call is scripted; that form suits requests which must be
    // settled before a worker starts.
    explicit UserState(std::vector<command::Result<command::Output>> worker_answers = {}) {
        using command::Tool;
        // The third and fourth passwd fields are the uid and gid, here 1000 and 100. MakingRunner
        // gives its file the same pair, so the two places must change together.
        runner->on(Tool::Getent, {"passwd", "ann"},
                   std::string("ann:x:1000:100::/home/ann:/bin/bash\n"));
        runner->on(Tool::Getent, {"passwd", "root"}, std::string("root:x:0:0::/root:/bin/bash\n"));
        // The lookup itself fails for "ghost", which is how an unknown user appears to the helper.
        runner->on(Tool::Getent, {"passwd", "ghost"},
                   command::CommandError{command::CommandErrorKind::Failed, Cause::text("x")});
        for (auto& answer : worker_answers) {
            // The worker is expected to run as `ann` and from the path set in
            // `state.worker.executable` below; the two spellings of /opt/agent have to agree for
            // the scripted call to match.
            const std::vector<std::string> args{"-u", "ann", "--", "/opt/agent", "user-worker"};
            // A Result holds either an output or an error, and the runner is scripted with the
            // bare value of whichever is present.
            if (answer) {
                runner->on(Tool::Runuser, args, *answer);
            } else {
                runner->on(Tool::Runuser, args, answer.error());
            }
        }
        state.runner = runner;
        // Points into the temporary directory, where these tests write no such file, so the
        // settings of the machine running them stay out of the user lookups.
        state.resolution.login_defs = dir / "login.defs";
        state.worker.executable = "/opt/agent";
    }
    // The requests the workers received.
    std::vector<std::string> worker_inputs() const {
        std::vector<std::string> inputs;
        for (const auto& call : runner->calls()) {
            // Getent lookups are recorded by the same runner and are left out here. A worker run
            // without input still adds an empty string, so the size of the result equals the
            // number of worker runs.
            if (call.tool == command::Tool::Runuser) inputs.push_back(call.input.value_or(""));
        }
        return inputs;
    }
};

// Only the standard output is set; the other fields of Output keep their defaults.
command::Output worker_says(std::string text) {
    return command::Output{.out = std::move(text)};
}

// Each file request that names an execution user goes to a worker as that user, with the
// request's fields unchanged; its answer becomes the helper's when it is the request's answer.
TEST(FileBranches, ExecutionUserRequestsGoToAWorkerAsThatUser) {
    TempDir dir;
    // A real file that the test process could move or delete. The scripted worker changes nothing
    // on disk, so the file can disappear only if the helper carries out the move or the delete
    // itself.
    test_support::write_file(dir / "victim", "x");
    const std::string victim = (dir / "victim").string();
    const std::optional<std::string> ann = "ann";
    const struct {
        const char* name;
        RootHelperRequest request;
        // What the worker prints, the exact input it must have been given, and the helper's final
        // answer. The last differs from the first where the worker's answer is of the wrong kind:
        // a list answered with `file_path` becomes `failed`, whereas a worker's own `forbidden`
        // passes through.
        std::string worker_answer;
        std::string worker_input;
        std::string want;
    } cases[] = {
        {"list", request::FileList{"/home/ann", ann},
         R"({"result":"file_listing","listing":{"path":"/home/ann","parent_path":"/home","entries":[],"truncated":false}})",
         R"({"operation":"list","path":"/home/ann"})",
         R"({"result":"file_listing","listing":{"path":"/home/ann","parent_path":"/home","entries":[],"truncated":false}})"},
        {"read refused", request::FileRead{"/home/ann/f", 9, ann},
         R"({"result":"failure","code":"forbidden"})",
         R"({"operation":"read","path":"/home/ann/f","offset":9})",
         R"({"result":"failure","code":"forbidden"})"},
        {"directory", request::FileCreateDirectory{"/home/ann/d", true, ann},
         R"({"result":"file_path","path":"/home/ann/d"})",
         R"({"operation":"create_directory","path":"/home/ann/d","create_parents":true})",
         R"({"result":"file_path","path":"/home/ann/d"})"},
        {"move onto an entry", request::FileMove{victim, "/home/ann/m", ann},
         R"({"result":"failure","code":"already_exists"})",
         fmt::format(
             R"({{"operation":"move","source_path":"{}","destination_path":"/home/ann/m"}})",
             victim),
         R"({"result":"failure","code":"already_exists"})"},
        // A worker is the login user's process: an answer of another file operation is refused.
        {"list answered with a path", request::FileList{"/home/ann", ann},
         R"({"result":"file_path","path":"/home/ann"})",
         R"({"operation":"list","path":"/home/ann"})", R"({"result":"failure","code":"failed"})"},
        {"directory answered with a listing",
         request::FileCreateDirectory{"/home/ann/d", true, ann},
         R"({"result":"file_listing","listing":{"path":"/home/ann","parent_path":"/home","entries":[],"truncated":false}})",
         R"({"operation":"create_directory","path":"/home/ann/d","create_parents":true})",
         R"({"result":"failure","code":"failed"})"},
        {"delete answered with another variant", request::FileDelete{victim, false, ann},
         R"({"result":"write_ready","directory_device":1,"directory_inode":2})",
         fmt::format(R"({{"operation":"delete","path":"{}","recursive":false}})", victim),
         R"({"result":"failure","code":"failed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh state with one scripted answer, so no answer or recorded call
        // carries over from the case before.
        UserState u({worker_says(c.worker_answer)});
        EXPECT_EQ(answer(RootHelperRequest(c.request), u.state), c.want);
        // Comparing the whole vector also proves that exactly one worker ran, even where its
        // answer was refused.
        EXPECT_EQ(u.worker_inputs(), std::vector<std::string>{c.worker_input});
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "victim"));  // never touched as root
}

// The same failed lookup gets a different code depending on the operation: for "ghost" a list
// answers `not_found` but an upload start answers `failed`. Likewise "root" is `invalid` for a
// read and `failed` for an upload start. Callers see these codes, so a shared error mapping would
// change the answers.
TEST(FileBranches, AFailedResolutionOrWorkerAnswersByTheOperation) {
    const auto owner = base::Uuid::new_v4();
    const struct {
        const char* name;
        RootHelperRequest request;
        std::string want;
    } cases[] = {
        {"list, unknown user", request::FileList{"/", "ghost"},
         R"({"result":"failure","code":"not_found"})"},
        {"read, root", request::FileRead{"/etc/shadow", 0, "root"},
         R"({"result":"failure","code":"invalid"})"},
        {"upload start, unknown user", request::FileWriteStart{owner, "/tmp/f", 1, false, "ghost"},
         R"({"result":"failure","code":"failed"})"},
        {"upload start, root", request::FileWriteStart{owner, "/tmp/f", 1, false, "root"},
         R"({"result":"failure","code":"failed"})"},
        {"upload start at /", request::FileWriteStart{owner, "//", 1, false, "ann"},
         R"({"result":"failure","code":"invalid"})"},
        {"chunk of no upload", request::FileWriteChunk{owner, base::Uuid::new_v4(), 0, {1}, "ann"},
         R"({"result":"failure","code":"not_found"})"},
        {"finish of no upload", request::FileWriteFinish{owner, base::Uuid::new_v4(), "ann"},
         R"({"result":"failure","code":"not_found"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserState u;
        EXPECT_EQ(answer(RootHelperRequest(c.request), u.state), c.want);
        // All these requests must be answered without starting a worker, including the ones for
        // `ann`, whose lookup would succeed: the path "//" and the unknown upload ids are enough
        // to refuse them.
        EXPECT_TRUE(u.worker_inputs().empty());
    }
    // A worker that exits unsuccessfully, or sends nothing readable: "failed".
    for (auto ended : {command::Result<command::Output>(command::CommandError{
                           command::CommandErrorKind::Failed, Cause::text("x")}),
                       command::Result<command::Output>(worker_says("{}"))}) {
        // The first round scripts a failed command and the second a successful one whose output is
        // an object without a `result`; both must end in the same code.
        UserState u({ended});
        EXPECT_EQ(answer(request::FileList{"/", "ann"}, u.state),
                  R"({"result":"failure","code":"failed"})");
    }
}

// The scripted runner, where a worker's `write_start` first makes the temporary file as the
// worker would, owned by ann (uid 1000), and its ready answer names the directory it made it in:
// the helper looks for the file there before it keeps the upload.
class MakingRunner final : public command::Runner {
public:
    // The scripted runner is kept rather than copied, so calls passed on to it still show up in
    // UserState's `worker_inputs`.
    explicit MakingRunner(std::shared_ptr<test_support::FakeRunner> scripted)
        : scripted_(std::move(scripted)) {}

    command::Result<command::Output> run(const command::Invocation& invocation) override {
        // Lookups, and worker steps other than `write_start`, fall through to the plain scripted
        // run at the end.
        if (invocation.tool == command::Tool::Runuser && invocation.input) {
            // Decodes the very text the helper sent, so the file is made at the temporary path the
            // helper chose and the test need not predict the upload id in it.
            auto request = user_worker::decode_request(*invocation.input);
            if (request) {
                if (const auto* start = std::get_if<user_worker::request::WriteStart>(&*request)) {
                    const std::filesystem::path temporary = start->temporary_path;
                    test_support::write_file(temporary, "");
                    // Giving a file to another user needs root, which is why the test using this
                    // runner skips itself otherwise.
                    EXPECT_EQ(::chown(temporary.c_str(), 1000, 100), 0);
                    // Still goes through the script, which records the call and uses up its
                    // answer; the file already exists by then, as it would after a real worker's
                    // reply.
                    auto ran = scripted_->run(invocation);
                    struct stat directory {};
                    EXPECT_EQ(::stat(temporary.parent_path().c_str(), &directory), 0);
                    // A scripted error is passed on untouched; only a successful answer is
                    // rewritten.
                    if (ran) {
                        // The device and inode are known only once the temporary directory exists,
                        // so they can't be written in the script. This replaces the bare
                        // `write_ready` text given by the test.
                        ran->out = user_worker::encode_response(
                            user_worker::response::WriteReady{directory.st_dev, directory.st_ino});
                    }
                    return ran;
                }
            }
        }
        return scripted_->run(invocation);
    }
    bool has_program(command::Tool tool) const override { return scripted_->has_program(tool); }

private:
    std::shared_ptr<test_support::FakeRunner> scripted_;
};

TEST(FileBranches, AnUploadAsTheUserGoesThroughTheWorkerTable) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the worker's file to ann";
    // One answer for each step that reaches a worker, in order: start, chunk, finish. An
    // additional worker run in between would take the answer meant for the next step.
    UserState u({worker_says(R"({"result":"write_ready"})"),
                 worker_says(R"({"result":"write_accepted","next_offset":2})"),
                 worker_says(R"({"result":"write_finished"})")});
    // The wrapper goes into the helper state only; `u.runner` remains the scripted runner, where
    // the calls are counted.
    u.state.runner = std::make_shared<MakingRunner>(u.runner);
    const std::string d = u.dir.path().string();
    const auto owner = base::Uuid::new_v4();
    const auto started =
        execute_request(request::FileWriteStart{owner, d + "/f", 2, false, "ann"}, u.state);
    // Stops the test here on a failure answer, since the `std::get` that follows would throw on
    // another variant.
    ASSERT_TRUE(std::holds_alternative<response::FileWriteStarted>(started))
        << encode_response(started);
    const auto id = std::get<response::FileWriteStarted>(started).upload_id;
    // The upload must be in exactly one table. Which table a later step searches depends on
    // whether that request names an execution user.
    EXPECT_EQ(u.state.worker_uploads->size(), 1U);
    EXPECT_EQ(u.state.root_uploads->size(), 0U);
    EXPECT_EQ(answer(request::FileWriteChunk{owner, id, 0, {1, 2}, std::nullopt}, u.state),
              R"({"result":"failure","code":"not_found"})");  // the root table knows nothing of it
    // The refused chunk above had the same id and offset 0, and this one still starts at 0, so the
    // refusal did not advance the upload. Two bytes from offset 0 give a next offset of 2.
    EXPECT_EQ(answer(request::FileWriteChunk{owner, id, 0, {1, 2}, "ann"}, u.state),
              R"({"result":"file_write_accepted","next_offset":2})");
    // The worker's `write_finished` carries no path or size, so the helper adds both from what it
    // kept about the upload: the final path, not the temporary one, and the 2 bytes accepted.
    EXPECT_EQ(
        answer(request::FileWriteFinish{owner, id, "ann"}, u.state),
        fmt::format(R"({{"result":"file_write_finished","file":{{"path":"{}/f","size":2}}}})", d));
    const auto inputs = u.worker_inputs();
    // Three runs for four requests: the chunk sent without an execution user never reached a
    // worker.
    ASSERT_EQ(inputs.size(), 3U);
    // The worker is told the temporary path, a hidden name beside the target built from the upload
    // id. The bytes 1 and 2 travel as Base64, which gives "AQI=".
    EXPECT_EQ(
        inputs[1],
        fmt::format(
            R"({{"operation":"write_chunk","temporary_path":"{}/.quorvane-upload-{}","offset":0,"data":"AQI="}})",
            d, id.to_string()));
    // Each step of an upload has the shorter time limit.
    for (const auto& call : u.runner->calls()) {
        if (call.tool == command::Tool::Runuser) {
            EXPECT_EQ(call.timeout, user_worker::kUploadStepTimeLimit);
        }
    }
}

TEST(FileBranches, AsRootAnswersWithTheOperationsResultsAndCodes) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    test_support::write_file(dir / "f", "hello");
    RootHelperState state;
    const std::string d = dir.path().string();
    // The cases share one directory and run in order, so they can't be rearranged freely: the read
    // needs `f`, the move then turns it into `g`, and the next move needs both `g` and the `sub`
    // made two cases earlier.
    const struct {
        const char* name;
        RootHelperRequest request;
        std::string want;
    } cases[] = {
        {"read", request::FileRead{d + "/f", 1, std::nullopt},
         fmt::format(
             R"("path":"{}/f","offset":1,"next_offset":5,"total_size":5,"data":"ZWxsbw==","eof":true)",
             d)},
        {"directory", request::FileCreateDirectory{d + "/sub", false, std::nullopt},
         fmt::format(R"({{"result":"file_path","path":"{}/sub"}})", d)},
        {"move", request::FileMove{d + "/f", d + "/g", std::nullopt},
         fmt::format(R"({{"result":"file_path","path":"{}/g"}})", d)},
        {"move onto existing", request::FileMove{d + "/g", d + "/sub", std::nullopt},
         R"({"result":"failure","code":"already_exists"})"},
        {"delete root", request::FileDelete{"//", true, std::nullopt},
         R"({"result":"failure","code":"invalid"})"},
        {"list missing", request::FileList{d + "/missing", std::nullopt},
         R"({"result":"failure","code":"not_found"})"},
        {"read a directory", request::FileRead{d, 0, std::nullopt},
         R"({"result":"failure","code":"invalid"})"},
        {"unknown upload",
         request::FileWriteFinish{base::Uuid::new_v4(), base::Uuid::new_v4(), std::nullopt},
         R"({"result":"failure","code":"not_found"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A search instead of an equality, because the expected text of the read is only a part of
        // its answer. Reading "hello" from offset 1 gives the 4 bytes "ello", "ZWxsbw==" in
        // Base64; 1 + 4 = 5 equals the total size, hence `eof` is true.
        EXPECT_NE(answer(c.request, state).find(c.want), std::string::npos)
            << answer(c.request, state);
    }
}

TEST(FileBranches, RootUploadKeepsTheHelperUpUntilItEnds) {
    TempDir dir;
    const auto state = make_root_helper_state();
    // No connection is taken from this limit during the test, so only the upload can keep the
    // helper from ending.
    const ConnectionLimit connections(4);
    const auto now = Clock::now();
    EXPECT_TRUE(may_end(connections, *state, now));
    const auto owner = base::Uuid::new_v4();
    const std::string started = answer(
        request::FileWriteStart{owner, (dir / "t").string(), 1, false, std::nullopt}, *state);
    ASSERT_TRUE(started.starts_with(R"({"result":"file_write_started","upload_id":")"));
    // The prefix checked above is 44 characters long, so the id begins at index 44; a UUID in text
    // form has 36 characters. A change to the fields before the id moves this offset.
    const auto id = base::Uuid::parse(started.substr(44, 36)).value();
    EXPECT_FALSE(may_end(connections, *state, Clock::now()));
    // An upload abandoned for 600 s no longer holds it.
    EXPECT_TRUE(may_end(connections, *state, Clock::now() + kAbandonedAfter));
    // Passing a time 600 s ahead replaces real waiting. After that call the temporary file must be
    // gone, although no finish request was sent.
    EXPECT_FALSE(std::filesystem::exists(dir / (".quorvane-upload-" + id.to_string())));

    // The same target can be uploaded again after the abandoned attempt, under a new id.
    const std::string again = answer(
        request::FileWriteStart{owner, (dir / "t").string(), 1, false, std::nullopt}, *state);
    const auto second = base::Uuid::parse(again.substr(44, 36)).value();
    EXPECT_EQ(answer(request::FileWriteChunk{owner, second, 0, {'x'}, std::nullopt}, *state),
              R"({"result":"file_write_accepted","next_offset":1})");
    // The id and the offset are right and only the owner differs. The answer is `forbidden`, not
    // `not_found`, and the upload survives it: the finish below still succeeds with size 1.
    EXPECT_EQ(answer(request::FileWriteChunk{base::Uuid::new_v4(), second, 1, {'x'}, std::nullopt},
                     *state),
              R"({"result":"failure","code":"forbidden"})");
    EXPECT_FALSE(may_end(connections, *state, Clock::now()));
    EXPECT_EQ(answer(request::FileWriteFinish{owner, second, std::nullopt}, *state),
              fmt::format(R"({{"result":"file_write_finished","file":{{"path":"{}","size":1}}}})",
                          (dir / "t").string()));
    // A finished upload releases the helper at once, without the 600 s that an abandoned one
    // takes.
    EXPECT_TRUE(may_end(connections, *state, Clock::now()));
}

TEST(FileBranches, ListingIsCutToTheFrameAndSaysSo) {
    payloads::FilesListingPayload listing;
    listing.path = "/d";
    listing.parent_path = "/";
    for (int i = 0; i < 100; ++i) {
        // Padding with zeros to 200 characters makes all entries encode to the same length, so the
        // size of a cut listing depends on the number of entries and not on which ones are kept.
        listing.entries.push_back({fmt::format("{:0>200}", i), fmt::format("/d/{:0>200}", i),
                                   payloads::FileEntryKind::File, 1, std::nullopt});
    }
    // The size with all 100 entries and `truncated` false, which makes it the smallest limit at
    // which nothing may be dropped; one byte less must already cost an entry.
    const std::size_t whole = encode_response(response::FileListing{listing}).size();
    const struct {
        std::size_t limit;
        bool all;
    } cases[] = {{whole, true}, {whole - 1, false}, {whole / 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto fitted = fit_listing(listing, c.limit);
        const std::size_t size = encode_response(fitted).size();
        EXPECT_LE(size, c.limit);
        EXPECT_EQ(fitted.listing.truncated, !c.all);
        if (c.all) {
            EXPECT_EQ(fitted.listing.entries.size(), 100u);
        } else {
            // The largest prefix: one entry more would not fit.
            ASSERT_LT(fitted.listing.entries.size(), 100u);
            // The last kept entry sits at the same index in the full listing, as it must when
            // entries are dropped from the end.
            EXPECT_EQ(fitted.listing.entries.back().name,
                      listing.entries[fitted.listing.entries.size() - 1].name);
            auto more = fitted;
            more.listing.entries.push_back(listing.entries[fitted.listing.entries.size()]);
            // The flag has to match the enlarged listing, because "true" is one byte shorter than
            // "false". At limit `whole - 1` the cut leaves 99 entries; adding one gives 100 with
            // false, exactly `whole` bytes, which is too long. With the flag left true it would be
            // `whole - 1` and seem to fit.
            more.listing.truncated = more.listing.entries.size() < 100;
            EXPECT_GT(encode_response(more).size(), c.limit);
        }
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
