// The system responder opens libavahi-client itself when it is created; the executable does not
// link it. Whether or not an avahi-daemon runs here, the creation must get as far as asking the
// daemon.

#include "core/discovery/responder.hpp"

#include <gtest/gtest.h>

#include <avahi-common/error.h>

#include <set>
#include <string>

namespace quorvane::discovery {
namespace {

TEST(SystemResponder, OpensTheClientLibraryAndAsksTheDaemon) {
    const std::string host = "quorvane-linux-0123456789abcdef0123456789abcdef";
    auto made = avahi_responder(ResponderMode::SystemDaemon)(host);
    if (made) {
        EXPECT_TRUE((*made)->shutdown());
        return;
    }
    // Without a daemon (or a bus) the refusal is libavahi-client's own: one of Avahi's error
    // texts, which only a call into the opened library can have produced.
    std::set<std::string> avahi_texts;
    for (int error = AVAHI_ERR_MAX; error <= AVAHI_OK; ++error) {
        avahi_texts.insert(avahi_strerror(error));
    }
    EXPECT_TRUE(avahi_texts.count(made.error().message()) == 1) << made.error().message();
}

}  // namespace
}  // namespace quorvane::discovery
