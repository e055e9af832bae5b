#pragma once

#include "core/config/agent_config.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/process_error.hpp"
#include "daemon/runtime.hpp"

namespace quorvane::daemon {

// The process entry: ignores SIGPIPE, builds the runtime, runs run_agent on the main thread and
// turns its result into the exit status (0, 1 with the error report on standard error, or the
// parser's 0 or 2).
int main(int argc, char** argv);

// The common start-up and the dispatch: crypto provider, command line, configuration (the
// built-in one when `default_config_path` has no file), --state-dir, checks, logging, the
// subcommand. Yields the exit status when the command-line parser ended the run (help, version,
// usage error) or the body succeeded, otherwise the process error.
boost::asio::awaitable<ProcessResult<int>> run_agent(Runtime& runtime,
                                                     std::vector<std::string> args,
                                                     std::filesystem::path default_config_path);

// Installs the process's TLS policy; a second installation fails.
ProcessResult<> install_crypto_provider();

// Loads the configuration at `path`: the file when its metadata can be read, the built-in
// configuration when it cannot and `path` is `default_path`, an error otherwise.
ProcessResult<config::AgentConfig> load_configuration(const std::filesystem::path& path,
                                                      const std::filesystem::path& default_path);

// Path equality component by component: repeated slashes, "." components and a trailing slash
// do not matter; the paths are not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quorvane::daemon
