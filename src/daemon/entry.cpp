#include "daemon/entry.hpp"

#include "core/base/tls_policy.hpp"
#include "core/config/load.hpp"

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "daemon/cli.hpp"
#include "daemon/dispatch.hpp"
#include "daemon/logging.hpp"

namespace quorvane::daemon {
namespace {

// The soft descriptor limit up to the hard one, for the daemon and the root helper: so that a
// flood of connections meets the server's connection cap, and the credential store and the
// helper socket can still be opened. The programs they start get the usual soft limit back
// (command::spawn_child); the per-user worker and the desktop host keep it.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// The parts of a path that count for equality: no empty parts and no "." parts.
std::vector<std::string> significant_parts(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

void write_all(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string& x = a.native();
    const std::string& y = b.native();
    const bool x_absolute = !x.empty() && x.front() == '/';
    const bool y_absolute = !y.empty() && y.front() == '/';
    return x_absolute == y_absolute && significant_parts(x) == significant_parts(y);
}

ProcessResult<> install_crypto_provider() {
    if (!base::install_process_tls_policy()) {
        return ProcessError("failed to install the process crypto provider");
    }
    return {};
}

ProcessResult<config::AgentConfig> load_configuration(const std::filesystem::path& path,
                                                      const std::filesystem::path& default_path) {
    struct stat st {};
    // Only whether the metadata can be read matters here; the loader judges the file type.
    if (::stat(path.c_str(), &st) == 0) {
        auto loaded = config::load(path);
        if (!loaded) {
            return ProcessError::with_context(fmt::format("failed to load {}", display_path(path)),
                                              loaded.error());
        }
        return *loaded;
    }
    if (same_path(path, default_path)) return config::AgentConfig::builtin_default();
    return ProcessError(fmt::format("config file does not exist: {}", display_path(path)));
}

boost::asio::awaitable<ProcessResult<int>> run_agent(Runtime& runtime,
                                                     std::vector<std::string> args,
                                                     std::filesystem::path default_config_path) {
    if (auto installed = install_crypto_provider(); !installed) co_return installed.error();

    auto parsed = parse_command_line(args);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) {
        write_all(exit->to_stderr ? stderr : stdout, exit->text);
        co_return exit->status;
    }
    Cli& cli = std::get<Cli>(parsed);
    if (cli.command.kind == CommandKind::Run || cli.command.kind == CommandKind::RootHelper) {
        raise_descriptor_limit();
    }

    auto loaded = load_configuration(cli.config, default_config_path);
    if (!loaded) co_return loaded.error();
    config::AgentConfig config = std::move(*loaded);
    if (takes_state_dir(cli.command.kind) && cli.command.state_dir) {
        config.state_directory = *cli.command.state_dir;
    }
    // A second run of the checks for a loaded file: the override is held to the same rules.
    if (auto valid = config.validate(); !valid) {
        co_return ProcessError::with_context("invalid agent configuration", valid.error());
    }
    if (auto logging = init_logging(config.log_filter); !logging) co_return logging.error();

    SubcommandContext context{runtime, std::move(config), cli.command};
    auto result = co_await dispatch(context);
    if (!result) co_return result.error();
    co_return 0;
}

int main(int argc, char** argv) {
    // A write to a peer that has gone away is an I/O error for the writer, never the end of
    // the process.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv, argv + argc);
    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }

    std::optional<ProcessResult<int>> outcome;
    boost::asio::co_spawn(
        runtime->main_context(),
        run_agent(*runtime, std::move(args),
                  std::filesystem::path(std::string(kDefaultConfigPath))),
        [&outcome, &runtime](std::exception_ptr failure, ProcessResult<int> result) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    result = ProcessError(fmt::format("unexpected internal failure: {}", e.what()));
                } catch (...) {
                    result = ProcessError("unexpected internal failure");
                }
            }
            outcome = std::move(result);
            // The body's end is the process's end: a wait still pending on the main context
            // (the signal watcher of a server that failed to start) must not keep it alive.
            runtime->main_context().stop();
        });
    runtime->main_context().run();

    int status = 1;
    if (!outcome) {
        write_all(stderr, ProcessError("the daemon body did not complete").report());
    } else if (outcome->has_value()) {
        status = **outcome;
    } else {
        write_all(stderr, outcome->error().report());
    }
    // Tasks still running are dropped, not joined; a blocking job still running gets the
    // runtime's grace, after which the process ends with `status` without it.
    runtime->shutdown(status);
    return status;
}

}  // namespace quorvane::daemon
