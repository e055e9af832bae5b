#include "core/terminal/session_table.hpp"

#include "core/base/base64.hpp"
#include "core/terminal/output_buffer.hpp"
#include "core/terminal/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvane::terminal {

namespace {

using SteadyPoint = std::chrono::steady_clock::time_point;

struct SharedOutput {
    base::BreakableMutex mutex;
    TerminalOutputBuffer buffer;
};

// The master side as the input path uses it: one writer at a time per session, and the
// descriptor kept open while a write is under way even when the session is dropped meanwhile.
struct InputWriter {
    std::timed_mutex mutex;
    Fd master;
};

TerminalError pty_error(std::string message) {
    return TerminalError{TerminalErrorKind::Pty, Cause::text(std::move(message))};
}

TerminalError io_error(int error) {
    return TerminalError{TerminalErrorKind::Io, Cause::os_errno(error)};
}

// The body of a session's reader thread: copies the terminal's output into the buffer until
// no process holds the slave side any more.
void run_output_reader(Fd reader, std::shared_ptr<SharedOutput> output) {
    // Linux keeps 15 bytes of a thread's name; a name that cannot be set changes nothing.
    static_cast<void>(::pthread_setname_np(::pthread_self(), "quorvane-termin"));
    std::array<char, 8192> chunk{};
    for (;;) {
        // The master is non-blocking (for the input path), so the reader waits in poll.
        pollfd p{reader.get(), POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        const ssize_t n = ::read(reader.get(), chunk.data(), chunk.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        auto guard = output->mutex.lock();
        if (!guard) return;
        output->buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (auto guard = output->mutex.lock()) output->buffer.mark_exited();
}

}  // namespace

struct TerminalSession {
    base::Uuid owner;
    std::optional<std::string> execution_user;
    SteadyPoint last_activity;
    std::shared_ptr<InputWriter> writer;
    Child child;
    std::shared_ptr<SharedOutput> output;
    std::chrono::milliseconds end_pause{50};

    TerminalSession(base::Uuid owner_id, std::optional<std::string> user, Child started)
        : owner(owner_id), execution_user(std::move(user)), child(std::move(started)) {}
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    // The child and its session end first; the descriptors and the buffer go after.
    ~TerminalSession() { child.end(end_pause); }
};

namespace {

// Removes the sessions idle for kIdleLimit or more at `now`; they end here, under the lock.
void prune_idle_sessions(TerminalSessionTable& table, SteadyPoint now) {
    std::vector<TerminalSessionTable::Entry> dropped;
    for (auto it = table.sessions.begin(); it != table.sessions.end();) {
        if (now - it->second->last_activity >= kIdleLimit) {
            dropped.push_back(std::move(*it));
            it = table.sessions.erase(it);
        } else {
            ++it;
        }
    }
}

Result<TerminalSession*> find_session(TerminalSessionTable& table, const base::Uuid& owner,
                                      const base::Uuid& session_id,
                                      const std::optional<std::string>& execution_user) {
    for (auto& [id, session] : table.sessions) {
        if (id != session_id) continue;
        if (session->owner != owner || session->execution_user != execution_user) {
            return TerminalErrorKind::OtherCredential;
        }
        return session.get();
    }
    return TerminalErrorKind::NotFound;
}

SteadyPoint now_of(const TerminalSessionTable& table) {
    return table.setup().clock->steady_now();
}

// Waits until `fd` takes output or the deadline passes: 0, or the errno of the failure.
int wait_writable(int fd, SteadyPoint deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if ((p.revents & (POLLHUP | POLLERR)) != 0) return EIO;
        if ((p.revents & POLLOUT) != 0) return 0;
    }
}

}  // namespace

TerminalSessionTable::TerminalSessionTable(TableSetup setup) : setup_(std::move(setup)) {}

TerminalSessionTable::~TerminalSessionTable() {
    auto guard = mutex.lock();
    sessions.clear();
}

bool TerminalSessionTable::holds_sessions(std::chrono::steady_clock::time_point now) {
    auto guard = mutex.lock();
    if (!guard) return false;
    prune_idle_sessions(*this, now);
    return !sessions.empty();
}

Result<base::Uuid> open_session(TerminalSessionTable& table, const base::Uuid& owner,
                                std::uint16_t columns, std::uint16_t rows) {
    // A shell as the daemon's own account must not reach the daemon's files or its helper, by
    // the state directory's path or by any other way the mount table shows.
    if (!table.setup().sandbox) return pty_error("no sandbox for the shell");
    // A full table answers with its limit before the mount table is looked at; the spawn below
    // checks the limit again under the lock it keeps.
    {
        auto guard = table.mutex.lock();
        if (!guard) return TerminalErrorKind::InternalState;
        prune_idle_sessions(table, now_of(table));
        if (table.sessions.size() >= kMaxSessions) return TerminalErrorKind::Capacity;
    }
    const auto& sandbox = *table.setup().sandbox;
    auto covers = state_directory_covers(sandbox.state_directory, sandbox.mount_table);
    if (!covers) return pty_error(std::move(covers).error());
    const auto command = sandboxed_command(build_shell_command(std::nullopt), sandbox, *covers);
    return spawn_session(table, owner, columns, rows, command, std::nullopt);
}

Result<base::Uuid> spawn_session(TerminalSessionTable& table, const base::Uuid& owner,
                                 std::uint16_t columns, std::uint16_t rows,
                                 const ShellCommand& command,
                                 std::optional<std::string> execution_user) {
    auto guard = table.mutex.lock();
    if (!guard) return TerminalErrorKind::InternalState;
    prune_idle_sessions(table, now_of(table));
    if (table.sessions.size() >= kMaxSessions) return TerminalErrorKind::Capacity;

    auto pair = open_pty(rows, columns);
    if (!pair) return pty_error(std::move(pair).error());
    auto child = spawn_on_pty(command, pair->slave.get(), table.setup().setup_bound);
    if (!child) return pty_error(std::move(child).error());
    pair->slave.reset();

    auto session =
        std::make_shared<TerminalSession>(owner, std::move(execution_user), std::move(*child));
    session->end_pause = table.setup().end_pause;
    Fd reader(::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
    if (reader.get() < 0) {
        return pty_error("failed to clone the terminal reader: " +
                         std::error_code(errno, std::system_category()).message());
    }
    session->writer = std::make_shared<InputWriter>();
    session->writer->master = std::move(pair->master);
    session->output = std::make_shared<SharedOutput>();
    try {
        std::thread(run_output_reader, std::move(reader), session->output).detach();
    } catch (const std::system_error& e) {
        // Dropping the session ends the child it started.
        return TerminalError{TerminalErrorKind::ReaderStart, Cause::os(e.code())};
    }
    const auto id = base::Uuid::new_v4();
    session->last_activity = now_of(table);
    table.sessions.emplace_back(id, std::move(session));
    return id;
}

Result<void> write_input(TerminalSessionTable& table, const base::Uuid& owner,
                         const base::Uuid& session_id, std::span<const std::uint8_t> input,
                         const std::optional<std::string>& execution_user) {
    std::shared_ptr<InputWriter> writer;
    std::shared_ptr<SharedOutput> output;
    {
        auto guard = table.mutex.lock();
        if (!guard) return TerminalErrorKind::InternalState;
        prune_idle_sessions(table, now_of(table));
        auto session = find_session(table, owner, session_id, execution_user);
        if (!session) return session.error();
        writer = (*session)->writer;
        output = (*session)->output;
    }
    {
        // Linux lets a write to the master succeed after the last slave holder is gone, so the
        // end of the output stream is checked first.
        auto guard = output->mutex.lock();
        if (!guard) return TerminalErrorKind::InternalState;
        if (output->buffer.exited()) return io_error(EIO);
    }

    const auto deadline = std::chrono::steady_clock::now() + table.setup().input_bound;
    std::unique_lock lock(writer->mutex, deadline);
    if (!lock.owns_lock()) return io_error(ETIMEDOUT);
    const int fd = writer->master.get();
    std::size_t done = 0;
    while (done < input.size()) {
        if (const int error = wait_writable(fd, deadline); error != 0) return io_error(error);
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return io_error(errno);
        }
    }
    lock.unlock();

    auto guard = table.mutex.lock();
    if (!guard) return {};  // the input went in; the table's own state is the next call's matter
    for (auto& [id, session] : table.sessions) {
        if (id == session_id && session->writer == writer) {
            session->last_activity = now_of(table);
        }
    }
    return {};
}

Result<payloads::TerminalOutputPayload> read_output(
    TerminalSessionTable& table, const base::Uuid& owner, const base::Uuid& session_id,
    std::uint64_t cursor, const std::optional<std::string>& execution_user) {
    auto guard = table.mutex.lock();
    if (!guard) return TerminalErrorKind::InternalState;
    prune_idle_sessions(table, now_of(table));
    auto found = find_session(table, owner, session_id, execution_user);
    if (!found) return found.error();
    TerminalSession& session = **found;
    // A read counts as activity even when the poll below fails.
    session.last_activity = now_of(table);
    auto exited = session.child.poll();
    if (!exited) return TerminalError{TerminalErrorKind::Io, Cause::os(exited.error())};

    auto output = session.output->mutex.lock();
    if (!output) return TerminalErrorKind::InternalState;
    auto slice = session.output->buffer.read(cursor);
    return payloads::TerminalOutputPayload{
        .session_id = session_id,
        .cursor = slice.cursor,
        .next_cursor = slice.next_cursor,
        .data = base::encode_base64(slice.bytes),
        .exited = *exited || slice.exited,
    };
}

Result<void> resize_session(TerminalSessionTable& table, const base::Uuid& owner,
                            const base::Uuid& session_id, std::uint16_t columns, std::uint16_t rows,
                            const std::optional<std::string>& execution_user) {
    auto guard = table.mutex.lock();
    if (!guard) return TerminalErrorKind::InternalState;
    prune_idle_sessions(table, now_of(table));
    auto found = find_session(table, owner, session_id, execution_user);
    if (!found) return found.error();
    if (auto resized = set_window_size((*found)->writer->master.get(), rows, columns); !resized) {
        return pty_error(std::move(resized).error());
    }
    (*found)->last_activity = now_of(table);
    return {};
}

Result<void> close_session(TerminalSessionTable& table, const base::Uuid& owner,
                           const base::Uuid& session_id,
                           const std::optional<std::string>& execution_user) {
    auto guard = table.mutex.lock();
    if (!guard) return TerminalErrorKind::InternalState;
    auto found = find_session(table, owner, session_id, execution_user);
    if (!found) return found.error();
    // Removed and dropped under the lock: the shell is ended before the next operation runs.
    std::erase_if(table.sessions, [&](const TerminalSessionTable::Entry& entry) {
        return entry.first == session_id;
    });
    return {};
}

std::optional<int> session_child_pid(TerminalSessionTable& table, const base::Uuid& session_id) {
    auto guard = table.mutex.lock();
    if (!guard) return std::nullopt;
    for (auto& [id, session] : table.sessions) {
        if (id == session_id) return session->child.pid();
    }
    return std::nullopt;
}

}  // namespace quorvane::terminal
