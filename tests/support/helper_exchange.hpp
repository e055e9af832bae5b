#pragma once

// The machine's own programs in a helper's tool directory, and one request sent to a helper of
// root_helper_process.hpp with its answer read as JSON, for the tests of the helper's rows.

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/root_helper_process.hpp"

namespace quorvane::test_support {

// The program `name` of /usr/bin, or of /bin where /usr/bin has none.
inline std::filesystem::path system_tool(const std::string& name) {
    return std::filesystem::is_regular_file("/usr/bin/" + name)
               ? std::filesystem::path("/usr/bin/" + name)
               : std::filesystem::path("/bin/" + name);
}

// A helper that serves the test's own uid and finds these programs of the machine.
inline HelperOptions with_tools(const std::vector<std::string>& names) {
    HelperOptions options;
    options.served_uid = ::getuid();
    for (const auto& name : names) options.tools.emplace_back(name, system_tool(name));
    return options;
}

// The helper's answer to `request` on a connection of its own; an empty object, and a failure
// of the test, when no whole frame came back.
inline boost::json::object ask(const Helper& helper, const std::string& request) {
    const int fd = connect_to(helper.socket_path());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(send_all(fd, frame(request)));
    const auto body = frame_body(read_until_closed(fd));
    ::close(fd);
    if (!body) {
        ADD_FAILURE() << "no answer to " << request;
        return {};
    }
    return boost::json::parse(*body).as_object();
}

}  // namespace quorvane::test_support
