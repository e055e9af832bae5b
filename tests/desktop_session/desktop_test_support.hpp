#pragma once

// What the desktop tests share: the loginctl command lines the discovery runs, and a resolvable
// user answered by a scripted getent.

#include "core/command/runner.hpp"

#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace quorvane::desktop_session::test {

inline const std::vector<std::string> kListSessions{"list-sessions", "--no-legend", "--no-pager"};

inline std::vector<std::string> show_session(const std::string& id) {
    return {"show-session",     id,
            "--no-pager",       "--property=Id",
            "--property=User",  "--property=Name",
            "--property=Type",  "--property=Active",
            "--property=State", "--property=Display"};
}

inline command::CommandError exited_unsuccessfully() {
    return command::CommandError{command::CommandErrorKind::Failed, Cause::text("exit status 1")};
}

}  // namespace quorvane::desktop_session::test
