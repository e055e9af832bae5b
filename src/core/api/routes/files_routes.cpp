// The file routes: under /v1/files/ the daemon works as its own account (or, with an execution
// user, hands the work to the root helper); under /v1/root-files/ the root helper works as root.

#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/base64.hpp"
#include "core/files/operations.hpp"
#include "core/files/uploads.hpp"
#include "core/validation/files_rules.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
namespace rh = root_helper;
using api_error::ApiError;

// In-process work on the blocking pool; its file error is the route's error.
template <class F>
asio::awaitable<ApiResult<typename std::invoke_result_t<F>::value_type>> in_process(
    const RouteRequest& request, F work) {
    // Two results are nested here. run_blocking gives the outer one, which fails when the job
    // threw or never ran, and the work's own files::Result is the value inside it.
    auto job = run_blocking(request, std::move(work));
    auto done = co_await std::move(job);
    // The outer failure is already an ApiError and passes through unchanged. It has to be ruled
    // out first, because *done is read on the next line.
    if (!done) co_return done.error();
    if (!*done) co_return ApiError::files(std::move(*done).error());
    // The first star opens the ApiResult and the second the files::Result, leaving the bare value
    // that serve stores.
    co_return std::move(**done);
}

// The helper's counterpart of in_process: it sends one typed operation and yields the answer type
// that belongs to it. Helper failures become root_helper errors here, so serve handles both ways
// of working alike.
template <class Operation>
asio::awaitable<ApiResult<rh::AnswerOf<Operation>>> through_helper(const RouteRequest& request,
                                                                   Operation operation) {
    auto call = call_helper(request, std::move(operation));
    auto answer = co_await std::move(call);
    if (!answer) co_return ApiError::root_helper(std::move(answer).error());
    co_return std::move(*answer);
}

// What the daemon's own file work may not reach. Set at start-up; without it nothing runs.
ApiResult<std::shared_ptr<mount_plan::PlanKeeper>> daemon_protection(const RouteRequest& request) {
    // serve asks for this before it looks at ReachesNoPath, so in-process chunk and finish
    // requests are refused too while no keeper is set.
    if (!request.context.file_protection) {
        return ApiError::files(files::FileError{files::FileErrorKind::InternalState});
    }
    // The caller gets its own shared pointer, which serve copies into the job, so the keeper stays
    // alive while the job uses it.
    return request.context.file_protection;
}

// The daemon's and the root helper's form of a file route share the capability and the kinds;
// the root form re-checks kTerminalRoot before the body is read.
struct FileRoutePair {
    // Authenticated without the kTerminalRoot re-check. An execution user may be named here if the
    // caller also holds kUserContext.
    RouteSpec daemon;
    RouteSpec root;
};
// Bound into each handler as a template constant by files_routes, so the form is fixed by the
// route and never read from the request.
enum class Form { Daemon, Root };
constexpr FileRoutePair file_route_pair(std::string_view daemon_path, std::string_view root_path,
                                        std::string_view capability,
                                        protocol::MessageKinds message_kinds) {
    // The fourth value of each spec is recheck_root, the one setting besides the path in which the
    // two forms differ.
    return {{Method::Post, daemon_path, capability, false, message_kinds},
            {Method::Post, root_path, capability, true, message_kinds}};
}
// The operations that reach no path (an upload's chunks and finish, whose directory was
// checked at its start) do without the plan.
template <class Op>
concept ReachesNoPath = Op::kReachesNoPath;

// The steps every file route shares: authentication (with the kTerminalRoot re-check on the
// root form), the Envelope and the payload rule; then, on the daemon's form, kUserContext when
// an execution user is named, or on the root form the refusal of any execution user. The
// operation `Op` supplies the rest.
template <class Op>
asio::awaitable<ApiResult<HttpResponse>> serve(const RouteRequest& request, Form form) {
    // The form decides three things below: which spec is authenticated, which rule applies to an
    // execution user, and whether the work must go to the helper.
    const bool root_form = form == Form::Root;
    // kRoutes is a static constant of the operation, so this reference stays valid across the
    // suspensions below.
    const RouteSpec& spec = root_form ? Op::kRoutes.root : Op::kRoutes.daemon;
    // Op::check sees the payload as const and before anything is moved out of it. Its failure
    // comes back as a validation error inside accepted.
    auto accepted = accept_post<typename Op::Payload>(request, spec, &Op::check);
    if (!accepted) co_return accepted.error();
    // Refers into accepted, which lives in the coroutine frame until serve ends. The payload is
    // emptied by Op::input below, so later steps read input instead.
    auto& payload = accepted->payload;
    if (root_form) {
        // The root form already works as root, so a request that also names a user is an error and
        // is not silently run as root.
        if (auto refused = refuse_execution_user(payload.execution_user); !refused) {
            co_return refused.error();
        }
    } else if (auto granted = require_user_context(*accepted, payload.execution_user); !granted) {
        co_return granted.error();
    }
    // Usually the payload unchanged, but WriteChunk decodes its data here and can fail. Placed
    // after the user rules, so a caller they refuse costs no decoding.
    auto input = Op::input(std::move(payload));
    if (!input) co_return input.error();
    // The authenticated credential, not anything in the payload, identifies the owner of an
    // upload. WriteStart, WriteChunk and WriteFinish pass it on, while the other operations ignore
    // it.
    const base::Uuid owner = accepted->credential_id;
    std::optional<typename Op::Value> value;
    // On the root form no execution user is left at this point, so the form alone sends it to the
    // helper. On the daemon form, /v1/files/list with execution_user "alice" goes to the helper,
    // and the same request without a user runs in this process.
    if (root_form || input->execution_user) {
        // helper_request takes the input by rvalue reference and moves out only some members.
        // input itself stays alive for Op::reply at the end, which may therefore read only members
        // that helper_request copied, as WriteChunk does with upload_id.
        auto call = through_helper(request, Op::helper_request(std::move(*input), owner));
        auto answer = co_await std::move(call);
        if (!answer) co_return answer.error();
        // Reduces the helper's answer to the same Value type that Op::run produces, so a single
        // reply function serves both branches.
        value = Op::from_answer(std::move(*answer));
    } else {
        // Checked before the job is queued, so a daemon without a keeper takes no pool thread for
        // file work.
        auto protection = daemon_protection(request);
        if (!protection) co_return protection.error();
        // The router's state outlives the job: the handler, which holds the router, waits for it.
        // The plan is taken in the job, as of the request's start.
        auto work = [state = &request.context, input = *input, owner, keeper = *protection] {
            // Decided at compile time, so an operation that reaches no path never asks the keeper
            // for a plan and cannot fail for want of one.
            if constexpr (ReachesNoPath<Op>) {
                return Op::run(*state, input, owner, files::Protection::none());
            } else {
                // Taking the plan can itself fail. It happens on the pool thread, so that work
                // does not hold up the executor that serves requests.
                auto current = files::Protection::current(*keeper);
                using Answer = decltype(Op::run(*state, input, owner, *current));
                // The error is wrapped in the type Op::run returns, because all returns of a
                // lambda without a declared return type must agree on one type.
                if (!current) return Answer(current.error());
                return Op::run(*state, input, owner, *current);
            }
        };
        // The job carries its own copy of the input, so *input is still whole when Op::reply reads
        // it after the wait.
        auto job = in_process(request, std::move(work));
        auto done = co_await std::move(job);
        if (!done) co_return done.error();
        value = std::move(*done);
    }
    // Both branches have set value by now, since each failure returned earlier. The response kind
    // is the same for either form, as file_route_pair gives both specs the same kinds.
    co_return Op::reply(spec.kinds.response, *input, std::move(*value));
}

// Payloads whose input is the payload itself.
template <class P>
ApiResult<P> as_given(P&& payload) {
    // payload is a named reference and so an lvalue here. Without std::move the payload would be
    // copied into the result, strings included.
    return std::move(payload);
}

// Shared by Directory, Move and Delete, whose result is a single path.
HttpResponse path_reply(std::string_view kind, std::string path) {
    return protocol::reply(kind, payloads::FilesPathPayload{std::move(path)});
}

// An operation as serve expects it: the route pair, the Payload, Helper and Value types, and the
// static functions check, input, helper_request, from_answer, run and reply. serve calls either
// helper_request and from_answer, or run, never both for one request. No object is ever made of
// it; it only groups what the template looks up by name.
struct List {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/list", "/v1/root-files/list", protocol::capabilities::kFilesRead,
                        protocol::kinds::kFilesList);
    using Payload = payloads::FilesListPayload;
    using Helper = rh::request::FileList;
    using Value = payloads::FilesListingPayload;
    static validation::Result<> check(const Payload& p) {
        return validation::validate_files_list(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    // The unnamed owner is part of the signature because serve passes it to every operation. A
    // listing belongs to no upload, so it is dropped.
    static Helper helper_request(Payload&& p, const base::Uuid&) {
        return rh::request::FileList{std::move(p.path), std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.listing); }
    // The in-process path. The daemon context is unused since a listing needs no table, but
    // protection must be handed on, as it holds what the daemon's file work may not reach.
    static files::Result<Value> run(const DaemonContext&, const Payload& p, const base::Uuid&,
                                    const files::Protection& protection) {
        return files::list_directory(p.path, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return protocol::reply(kind, v);
    }
};

// Reads one chunk per request, starting at the offset the client names. The daemon keeps no open
// file or position between requests here, so a client continues by sending a new offset.
struct Read {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/read", "/v1/root-files/read", protocol::capabilities::kFilesRead,
                        protocol::kinds::kFilesRead);
    using Payload = payloads::FilesReadPayload;
    using Helper = rh::request::FileRead;
    using Value = payloads::FilesChunkPayload;
    static validation::Result<> check(const Payload& p) {
        return validation::validate_files_read(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    static Helper helper_request(Payload&& p, const base::Uuid&) {
        // The offset is a plain number and is copied, while the path and the user are moved out of
        // the payload.
        return rh::request::FileRead{std::move(p.path), p.offset, std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.chunk); }
    static files::Result<Value> run(const DaemonContext&, const Payload& p, const base::Uuid&,
                                    const files::Protection& protection) {
        // Gets the same path and offset that the helper branch would send, plus the plan.
        return files::read_chunk(p.path, p.offset, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return protocol::reply(kind, v);
    }
};

// Opens an upload and answers with its id. The client then names that id in its WriteChunk and
// WriteFinish requests, and the same credential has to make them, because the owner travels along
// each time.
struct WriteStart {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/write/start", "/v1/root-files/write/start",
                        protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteStart);
    using Payload = payloads::FilesWriteStartPayload;
    using Helper = rh::request::FileWriteStart;
    using Value = base::Uuid;
    static validation::Result<> check(const Payload& p) {
        return validation::validate_files_write_start(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    // The helper is given the owner as well, since an upload started through it is continued
    // through it: chunk and finish requests take this branch again when they name an execution
    // user or use the root form.
    static Helper helper_request(Payload&& p, const base::Uuid& owner) {
        return rh::request::FileWriteStart{owner, std::move(p.path), p.expected_size, p.overwrite,
                                           std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return a.upload_id; }
    static files::Result<Value> run(const DaemonContext& state, const Payload& p,
                                    const base::Uuid& owner, const files::Protection& protection) {
        // Records the upload in the table shared through the daemon context, where later requests
        // look it up. The path is checked against the plan here, at the start, which is why the
        // chunk and finish steps can do without one.
        return files::start_upload(state.tables.uploads, owner, p.path, p.expected_size,
                                   p.overwrite, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        // The Value is a bare id, so it gets its wire payload only here, whichever branch produced
        // it.
        return protocol::reply(kind, payloads::FilesWriteStartedPayload{v});
    }
};

// The chunk's bytes, decoded once the payload rule and the capability re-check have passed.
struct ChunkInput {
    base::Uuid upload_id;
    std::uint64_t offset = 0;
    // The raw bytes, not the base64 text of the payload. Both the helper request and the
    // in-process write take this form.
    std::vector<std::uint8_t> data;
    // Carried over from the payload because serve tests input->execution_user to choose between
    // the helper and this process. Dropping it would run a user's chunk as the daemon's account.
    std::optional<std::string> execution_user;
};

// The one operation here whose input type differs from its payload: the client sends base64 text,
// and the rest of the path works on bytes.
struct WriteChunk {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/write/chunk", "/v1/root-files/write/chunk",
                        protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteChunk);
    // Satisfies ReachesNoPath, so serve passes Protection::none(). An operation without this
    // member, or with it set to false, gets the current plan instead.
    static constexpr bool kReachesNoPath = true;
    using Payload = payloads::FilesWriteChunkPayload;
    using Helper = rh::request::FileWriteChunk;
    using Value = std::uint64_t;
    static validation::Result<> check(const Payload& p) {
        return validation::validate_files_write_chunk(p);
    }
    static ApiResult<ChunkInput> input(Payload&& p) {
        // Base64 turns four characters into three bytes, so "TWFu" becomes the bytes of "Man".
        auto data = base::decode_base64(p.data);
        // Text that cannot be decoded ends the request here with its own error, before the helper
        // or the upload table is involved.
        if (!data) return ApiError::invalid_file_data();
        return ChunkInput{p.upload_id, p.offset, std::move(*data), std::move(p.execution_user)};
    }
    static Helper helper_request(ChunkInput&& c, const base::Uuid& owner) {
        // Moves the data and the user but copies upload_id, which reply still needs afterwards.
        return rh::request::FileWriteChunk{owner, c.upload_id, c.offset, std::move(c.data),
                                           std::move(c.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return a.next_offset; }
    static files::Result<Value> run(const DaemonContext& state, const ChunkInput& c,
                                    const base::Uuid& owner, const files::Protection&) {
        // The upload is found through its id and the caller's credential together, and no path is
        // passed at all.
        return files::write_upload_chunk(state.tables.uploads, owner, c.upload_id, c.offset,
                                         c.data);
    }
    // Takes the id from the input, as the work's result holds only the next offset. This is the
    // reason serve hands the input to every reply function.
    static HttpResponse reply(std::string_view kind, const ChunkInput& c, Value&& v) {
        return protocol::reply(kind, payloads::FilesWriteAcceptedPayload{c.upload_id, v});
    }
};

struct WriteFinish {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/write/finish", "/v1/root-files/write/finish",
                        protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteFinish);
    // The finish names an upload and not a path, so it too runs without the plan.
    static constexpr bool kReachesNoPath = true;
    using Payload = payloads::FilesWriteFinishPayload;
    using Helper = rh::request::FileWriteFinish;
    using Value = payloads::FilesWriteFinishedPayload;
    // The payload's other member used here is the typed upload id, so the optional user name is
    // what is left to check.
    static validation::Result<> check(const Payload& p) {
        return validation::check_optional_username(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    static Helper helper_request(Payload&& p, const base::Uuid& owner) {
        return rh::request::FileWriteFinish{owner, p.upload_id, std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.file); }
    static files::Result<Value> run(const DaemonContext& state, const Payload& p,
                                    const base::Uuid& owner, const files::Protection&) {
        // Uses the same table and owner as the start and chunk steps, so a finish has to come by
        // the same branch as its start.
        return files::finish_upload(state.tables.uploads, owner, p.upload_id);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return protocol::reply(kind, v);
    }
};

// Creates a directory and answers with its path. With create_parents the flag is passed on
// unchanged to whichever side does the work.
struct Directory {
    static constexpr FileRoutePair kRoutes = file_route_pair(
        "/v1/files/directory", "/v1/root-files/directory", protocol::capabilities::kFilesWrite,
        protocol::kinds::kFilesDirectoryCreate);
    using Payload = payloads::FilesCreateDirectoryPayload;
    using Helper = rh::request::FileCreateDirectory;
    using Value = std::string;
    static validation::Result<> check(const Payload& p) {
        return validation::validate_path_payload(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    static Helper helper_request(Payload&& p, const base::Uuid&) {
        return rh::request::FileCreateDirectory{std::move(p.path), p.create_parents,
                                                std::move(p.execution_user)};
    }
    // The reply uses the path the worker reports, not the one in the request, which helper_request
    // has already moved away.
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.path); }
    static files::Result<Value> run(const DaemonContext&, const Payload& p, const base::Uuid&,
                                    const files::Protection& protection) {
        return files::create_directory(p.path, p.create_parents, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return path_reply(kind, std::move(v));
    }
};

// Takes two paths but answers with one, the path the worker returns.
struct Move {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/move", "/v1/root-files/move",
                        protocol::capabilities::kFilesWrite, protocol::kinds::kFilesMove);
    using Payload = payloads::FilesMovePayload;
    using Helper = rh::request::FileMove;
    using Value = std::string;
    static validation::Result<> check(const Payload& p) {
        // Covers the whole payload, so source and destination are both examined before either is
        // used.
        return validation::validate_files_move(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    static Helper helper_request(Payload&& p, const base::Uuid&) {
        return rh::request::FileMove{std::move(p.source_path), std::move(p.destination_path),
                                     std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.path); }
    static files::Result<Value> run(const DaemonContext&, const Payload& p, const base::Uuid&,
                                    const files::Protection& protection) {
        // A single plan is applied to both ends of the move, taken when the job runs.
        return files::move_entry(p.source_path, p.destination_path, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return path_reply(kind, std::move(v));
    }
};

struct Delete {
    static constexpr FileRoutePair kRoutes =
        file_route_pair("/v1/files/delete", "/v1/root-files/delete",
                        protocol::capabilities::kFilesWrite, protocol::kinds::kFilesDelete);
    using Payload = payloads::FilesDeletePayload;
    using Helper = rh::request::FileDelete;
    using Value = std::string;
    static validation::Result<> check(const Payload& p) {
        // The same path rule as for Directory, applied to this payload type.
        return validation::validate_path_payload(p);
    }
    static ApiResult<Payload> input(Payload&& p) { return as_given(std::move(p)); }
    static Helper helper_request(Payload&& p, const base::Uuid&) {
        return rh::request::FileDelete{std::move(p.path), p.recursive, std::move(p.execution_user)};
    }
    static Value from_answer(rh::AnswerOf<Helper>&& a) { return std::move(a.path); }
    static files::Result<Value> run(const DaemonContext&, const Payload& p, const base::Uuid&,
                                    const files::Protection& protection) {
        // The recursive flag reaches the worker exactly as the client sent it; nothing on the way
        // here sets it.
        return files::delete_entry(p.path, p.recursive, protection);
    }
    static HttpResponse reply(std::string_view kind, const Payload&, Value&& v) {
        return path_reply(kind, std::move(v));
    }
};

}  // namespace

// Lists the daemon forms first and then the root forms, in the same order of operations. A new
// operation needs a line in each half to be reachable in both forms.
std::span<const Route> files_routes() noexcept {
    // The spec and the Form on a line must match. serve picks the spec it authenticates from the
    // Form, so binding a daemon path with Form::Root would check the request against the root path
    // and refuse correctly signed requests.
    static constexpr std::array kRoutes{
        bind_route(List::kRoutes.daemon, answered<&serve<List>, Form::Daemon>),
        bind_route(Read::kRoutes.daemon, answered<&serve<Read>, Form::Daemon>),
        bind_route(WriteStart::kRoutes.daemon, answered<&serve<WriteStart>, Form::Daemon>),
        bind_route(WriteChunk::kRoutes.daemon, answered<&serve<WriteChunk>, Form::Daemon>),
        bind_route(WriteFinish::kRoutes.daemon, answered<&serve<WriteFinish>, Form::Daemon>),
        bind_route(Directory::kRoutes.daemon, answered<&serve<Directory>, Form::Daemon>),
        bind_route(Move::kRoutes.daemon, answered<&serve<Move>, Form::Daemon>),
        bind_route(Delete::kRoutes.daemon, answered<&serve<Delete>, Form::Daemon>),
        bind_route(List::kRoutes.root, answered<&serve<List>, Form::Root>),
        bind_route(Read::kRoutes.root, answered<&serve<Read>, Form::Root>),
        bind_route(WriteStart::kRoutes.root, answered<&serve<WriteStart>, Form::Root>),
        bind_route(WriteChunk::kRoutes.root, answered<&serve<WriteChunk>, Form::Root>),
        bind_route(WriteFinish::kRoutes.root, answered<&serve<WriteFinish>, Form::Root>),
        bind_route(Directory::kRoutes.root, answered<&serve<Directory>, Form::Root>),
        bind_route(Move::kRoutes.root, answered<&serve<Move>, Form::Root>),
        bind_route(Delete::kRoutes.root, answered<&serve<Delete>, Form::Root>),
    };
    // Points into static storage, so the span outlives the call.
    return kRoutes;
}

}  // namespace quorvane::api
