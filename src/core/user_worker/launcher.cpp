#include "core/user_worker/launcher.hpp"

#include <sys/stat.h>

#include <system_error>

namespace quorvane::user_worker {
namespace {

Result<std::filesystem::path> worker_program(const LaunchSetup& setup) {
    if (!setup.executable.empty()) return setup.executable;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return UserWorkerError{UserWorkerErrorKind::Io, Cause::os(error)};
    return path;
}

}  // namespace

std::string runtime_dir_variable(const std::filesystem::path& runtime_root, std::uint32_t uid) {
    const auto path = runtime_root / std::to_string(uid);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
        return "XDG_RUNTIME_DIR=" + path.string();
    }
    return "XDG_RUNTIME_DIR";
}

Result<UserWorkerResponse> spawn_and_send_request(command::Runner& runner,
                                                  const payloads::UserResolvedPayload& user,
                                                  const UserWorkerRequest& request,
                                                  const LaunchSetup& setup) {
    auto program = worker_program(setup);
    if (!program) return program.error();
    std::string text = encode_request(request);
    if (text.size() > kMaxMessageBytes) return UserWorkerErrorKind::MessageTooLarge;

    command::Invocation invocation{
        .tool = command::Tool::Runuser,
        .args = {"-u", user.username, "--", program->string(), "user-worker"},
        .timeout = setup.time_limit,
        .output_cap = setup.answer_cap,
        .environment = command::Environment::Inherit,
        .input = std::move(text),
        .stop_at_cap = true,
        .set_environment = {"HOME=" + user.home_directory, "USER=" + user.username,
                            "LOGNAME=" + user.username,
                            runtime_dir_variable(setup.runtime_root, user.uid)},
        .discard_stderr = true,
    };
    auto ran = runner.run(invocation);
    if (!ran) {
        using K = command::CommandErrorKind;
        switch (ran.error().kind()) {
        case K::Failed:
        case K::TimedOut:
        case K::OutputLimit: return UserWorkerErrorKind::WorkerFailed;
        case K::InvalidArgument:
        case K::NotFound:
        case K::Spawn:
        case K::Io: return UserWorkerError{UserWorkerErrorKind::Io, Cause::of(ran.error())};
        }
        return UserWorkerError{UserWorkerErrorKind::Io, Cause::of(ran.error())};
    }
    if (ran->out.size() > setup.answer_cap) return UserWorkerErrorKind::WorkerFailed;
    auto answer = decode_response(ran->out);
    if (!answer) {
        return UserWorkerError{UserWorkerErrorKind::Json, Cause::text(answer.error().message())};
    }
    return std::move(*answer);
}

}  // namespace quorvane::user_worker
