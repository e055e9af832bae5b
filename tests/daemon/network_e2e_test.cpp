// The network routes end to end: the agent as its account asks the root helper, which lists and
// changes the test's own network namespace with the real ip and ss, and runs nmcli, resolvectl
// and firewall-cmd as stubs on an overlay over /usr/bin (their daemons do not run here). The
// stubs replay captured output and record every call.

#include "core/base/json/codec.hpp"
#include "core/command/process_runner.hpp"
#include "core/network/commands.hpp"
#include "core/network/listing.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr const char* kListPath = "/v1/network/list";
constexpr const char* kControlPath = "/v1/root-network/control";

// Each call as one line: the tool's name, then every argument in brackets (empty ones show).
constexpr const char* kRecordCall =
    "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } "
    ">> \"$data/calls\"\n";

// firewall-cmd with the daemon running: the firewalld 2 active-zone layout, the list captures,
// every permanent port change and the reload accepted, except a change of port 9999.
std::string firewall_stub(const fs::path& data) {
    // The shell text goes in as format arguments, so the braces in kRecordCall are not read as fmt
    // fields. The call is recorded before the case runs, so a refused call shows in the log too.
    // sh takes the first pattern that matches: "--permanent --zone=public --add-port=9999/tcp"
    // fits both the 9999 pattern and the general port-change pattern, so the failing one has to
    // stand first. A call that no pattern knows exits with 2 instead of passing quietly.
    return fmt::format(
        "#!/bin/sh\ndata={}\n{}"
        "case \"$*\" in\n"
        "--state) echo running ;;\n"
        "--get-active-zones) exec cat \"$data/firewall-get-active-zones.txt\" ;;\n"
        "'--zone=public --list-ports') exec cat \"$data/firewall-public-list-ports.txt\" ;;\n"
        "'--zone=public --list-services') exec cat \"$data/firewall-public-list-services.txt\" "
        ";;\n"
        "'--zone=trusted --list-'*) exec cat \"$data/firewall-trusted-list-ports.txt\" ;;\n"
        "*9999/*) echo 'Error: COMMAND_FAILED' >&2; exit 1 ;;\n"
        "'--permanent --zone=public --'*-port=*|--reload) echo success ;;\n"
        "*) exit 2 ;;\n"
        "esac\n",
        data.string(), kRecordCall);
}

// A stub that records its call, prints nothing and exits with the status of that recording, which
// is 0 when the append worked. That is enough for nmcli and resolvectl, whose output no test here
// supplies.
std::string recording_stub(const fs::path& data) {
    return fmt::format("#!/bin/sh\ndata={}\n{}", data.string(), kRecordCall);
}

// The namespace's tools: an overlay whose upper layer holds the stubs, over /usr/bin (and so
// /bin). resolvectl is a link into the data directory: it counts as installed only while the
// test has put the stub it names there.
bool overlay_stubs(const fs::path& work) {
    const auto stubs = work / "stubs";
    // The data directory stays outside the overlay on purpose: the stubs append to the call log in
    // it and the tests swap files in it, while the overlay on /usr/bin is mounted read-only.
    const auto data = work / "stub-data";
    fs::create_directories(stubs);
    fs::create_directories(data);
    for (const char* fixture :
         {"firewall-get-active-zones.txt", "firewall-public-list-ports.txt",
          "firewall-public-list-services.txt", "firewall-trusted-list-ports.txt"}) {
        // copy_file without options reports an error when the target exists, so this setup can run
        // only once for a given work directory.
        fs::copy_file(fs::path(QUORVANE_FIXTURES_DIR) / "network" / fixture, data / fixture);
    }
    test_support::write_file(stubs / "firewall-cmd", firewall_stub(data));
    test_support::write_file(stubs / "nmcli", recording_stub(data));
    // The stub's file name does not show in the log. kRecordCall prints the last part of $0, the
    // path the script was called by, so a call through /usr/bin/resolvectl is recorded as
    // "resolvectl".
    test_support::write_file(data / "resolvectl.stub", recording_stub(data));
    for (const char* stub : {"firewall-cmd", "nmcli"})
        fs::permissions(stubs / stub, fs::perms(0755));
    fs::permissions(data / "resolvectl.stub", fs::perms(0755));
    // This link dangles at first. A test completes the chain by linking data/resolvectl to
    // resolvectl.stub and breaks it by removing that middle link, so the overlay's own layers stay
    // unchanged while they are mounted.
    fs::create_symlink(data / "resolvectl", stubs / "resolvectl");
    // The log exists from the start, so take_calls has a file to read even when no stub has run
    // yet.
    test_support::write_file(data / "calls", "");
    // In an overlay the leftmost lowerdir wins: a stub hides the real tool of the same name, and
    // every other program of /usr/bin, such as ip and ss, still shows through. There is no
    // upperdir to take writes, hence the read-only mount.
    const auto options = fmt::format("lowerdir={}:/usr/bin", stubs.string());
    return ::mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) == 0;
}

// The resolver file of the namespace's /etc (the copy may hold a link into /run).
bool stubs_and_resolver(const fs::path& work) {
    if (!overlay_stubs(work)) return false;
    std::error_code ec;
    // Removing the name first replaces a link itself; writing straight to the path would follow
    // the link and change its target. The error code keeps a missing file from throwing.
    fs::remove("/etc/resolv.conf", ec);
    // The content is chosen to show what the listing does with it: two plain servers to keep, one
    // with a zone to drop, and search domains out of alphabetical order, so that sorting them
    // makes a visible difference.
    test_support::write_file("/etc/resolv.conf",
                             "# made by the test\nnameserver 192.0.2.53\nnameserver 2001:db8::53\n"
                             "nameserver fe80::1%qv0\nsearch example.test corp.example\n");
    return true;
}

// What the stubs were called with since the last look, and a fresh start.
Strings take_calls(const AreaAgent& agent) {
    // Only complete lines are returned: "a\nb\n" gives a and b, and text after the last newline
    // would be dropped. Call this between requests, because a call recorded after the read and
    // before the file is emptied would be lost.
    const auto path = agent.work() / "stub-data" / "calls";
    Strings lines;
    const auto text = test_support::read_file(path);
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    test_support::write_file(path, "");
    return lines;
}

// The calls that change something: the listing's own firewall queries left out.
Strings changes_in(const Strings& calls) {
    Strings out;
    for (const auto& c : calls) {
        // The two fixed queries are compared whole and the list queries by their last argument,
        // because the zone name before it varies. A reload or a port change matches none of these
        // and stays in, in its original order.
        const bool query = c == "firewall-cmd [--state]" ||
                           c == "firewall-cmd [--get-active-zones]" ||
                           c.ends_with("[--list-ports]") || c.ends_with("[--list-services]");
        if (!query) out.push_back(c);
    }
    return out;
}

// Gives a null value when the body is no JSON, no object or has no payload. message_of and code_of
// turn that null into an empty string, so a test that compares their result fails with a readable
// difference.
boost::json::value payload_of(const AreaAgent::Answer& answer) {
    boost::system::error_code ec;
    auto body = boost::json::parse(answer.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("payload")) return {};
    return body.at("payload");
}

std::string message_of(const AreaAgent::Answer& answer) {
    const auto payload = payload_of(answer);
    // This points into the local payload, so the text is copied into a std::string before the
    // function returns.
    const auto* message =
        payload.is_object() ? payload.as_object().if_contains("message") : nullptr;
    return message != nullptr && message->is_string() ? std::string(message->as_string()) : "";
}

std::string code_of(const AreaAgent::Answer& answer) {
    const auto payload = payload_of(answer);
    const auto* code = payload.is_object() ? payload.as_object().if_contains("code") : nullptr;
    return code != nullptr && code->is_string() ? std::string(code->as_string()) : "";
}

template <class T>
boost::json::value as_json(const T& value) {
    // Going through the project's own JSON writer and back gives a value that can be compared with
    // a part of an answer. Boost.JSON compares objects without regard to the order of their keys,
    // but arrays element by element, so the order of records counts.
    return boost::json::parse(json::write(value));
}

void ip(Strings args) {
    command::ProcessRunner runner;
    // ASSERT_TRUE leaves only this function, so a caller such as make_pair goes on with its next
    // command. The failure is still recorded, with the arguments that caused it.
    auto out = runner.run({.tool = command::Tool::Ip, .args = args});
    ASSERT_TRUE(out) << "ip " << fmt::format("{}", fmt::join(args, " ")) << ": "
                     << out.error().message();
}

// What the real ip prints now, as text.
std::string ip_text(Strings args) {
    command::ProcessRunner runner;
    auto out = runner.run({.tool = command::Tool::Ip, .args = args});
    // A failed run gives empty text, so a search for something that should be there then fails its
    // check.
    return out ? out->out : "";
}

// The result points into the listing passed in and is valid only as long as that value lives, so
// keep the listing in a variable. Null means that no interface has the name.
const boost::json::object* interface_named(const boost::json::value& listing,
                                           std::string_view name) {
    for (const auto& i : listing.at("interfaces").as_array()) {
        if (i.at("name").as_string() == name) return &i.as_object();
    }
    return nullptr;
}

bool has_flag(const boost::json::value& listing, std::string_view name, std::string_view flag) {
    const auto* i = interface_named(listing, name);
    if (i == nullptr) return false;
    const auto& flags = i->at("flags").as_array();
    // Flags are compared whole, so LOWER_UP does not count as UP. An interface that is not in the
    // listing counts as having no flags.
    return std::ranges::any_of(flags, [&](const auto& f) { return f.as_string() == flag; });
}

bool has_address(const boost::json::value& listing, std::string_view name,
                 std::string_view address) {
    const auto* i = interface_named(listing, name);
    if (i == nullptr) return false;
    // Only the address text is compared; the prefix length is a separate matter that this check
    // does not look at.
    const auto& addresses = i->at("addresses").as_array();
    return std::ranges::any_of(
        addresses, [&](const auto& a) { return a.at("address").as_string() == address; });
}

bool has_route(const boost::json::value& listing, std::string_view destination) {
    // A route is found by its destination alone. The gateway, metric and device are not compared
    // here; where they matter, the tests look at the output of ip.
    const auto& routes = listing.at("routes").as_array();
    return std::ranges::any_of(
        routes, [&](const auto& r) { return r.at("destination").as_string() == destination; });
}

// A veth pair without link-local addresses of its own, so nothing changes behind the test.
void make_pair() {
    ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
    // Both ends get this mode while they are still down, because the kernel gives an interface its
    // link-local address when it comes up.
    ip({"link", "set", "dev", "qv0", "addrgenmode", "none"});
    ip({"link", "set", "dev", "qv1", "addrgenmode", "none"});
    // Only qv1 is brought up. qv0 stays down, so that a link_up request for it has something to
    // change.
    ip({"link", "set", "dev", "qv1", "up"});
}

// A socket bound to the loopback address of its family, on a port the kernel picks. A port of 0
// after construction means that the setup failed, which a test can check for. The object owns the
// descriptor and cannot be copied, so it is closed once.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener(int family, int type) {
        // Close-on-exec keeps the socket out of programs started with exec. The children of
        // Sharers only fork and never exec, so they do hold it.
        fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        // Zeroed storage leaves the port at 0, which asks bind for a free one.
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        // A failed socket call ends here as well, since bind refuses descriptor -1. The port stays
        // 0, and the destructor still closes a descriptor that was opened.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return;
        if (type == SOCK_STREAM) ::listen(fd, 4);
        // getsockname reads this length as the room it has and then overwrites it, so it is set to
        // the full storage size and not left at the size given to bind.
        length = sizeof(storage);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// Children that keep every descriptor of the test open until this ends: a listening socket made
// before is one socket with many owners, as the workers of a pre-fork server keep it.
class Sharers {
public:
    // Each child blocks in a read on the pipe and the parent keeps the only lasting write end.
    // Closing that end releases all of them at once, and it also closes when the test process
    // dies, so no child is left waiting for a signal.
    explicit Sharers(int count) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Only async-signal-safe calls here: the test process has other threads.
                ::close(ends[1]);
                char byte = 0;
                // Nothing is ever written to the pipe, so this read returns only at end of file.
                // That needs every copy of the write end closed, which is why each child first
                // closes the one it inherited.
                while (::read(ends[0], &byte, 1) > 0) {
                }
                ::_exit(0);
            }
            // A fork that failed is not counted, so size() tells a test how many owners it really
            // has.
            if (child > 0) children_.push_back(child);
        }
        ::close(ends[0]);
        release_ = ends[1];
    }
    ~Sharers() {
        // The write end must be closed before the wait: the children end only at end of file, and
        // waitpid would otherwise block forever.
        if (release_ >= 0) ::close(release_);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    Sharers(const Sharers&) = delete;
    Sharers& operator=(const Sharers&) = delete;
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
    int release_ = -1;
};

// Builds a control request from raw JSON members, given without a comma at either end and inserted
// unescaped. control("link_up", R"("interface":"qv0")") gives
// {"action":"link_up","interface":"qv0","dns_servers":[]}. The server list is always empty here,
// so the tests write a dns_set request out whole.
std::string control(const std::string& action, const std::string& members) {
    return fmt::format(R"({{"action":"{}",{}"dns_servers":[]}})", action,
                       members.empty() ? "" : members + ",");
}

TEST(NetworkEndToEnd, TheListingIsWhatIpSsAndTheResolverFileSay) {
    // This comes before make_pair, so a machine that cannot run the agent is skipped before any ip
    // command runs.
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    make_pair();
    ip({"address", "add", "192.0.2.1/24", "dev", "qv1"});
    // nodad skips duplicate address detection. The address is then not tentative at first, a state
    // that could change between the two listings compared below.
    ip({"address", "add", "2001:db8:1::1/64", "dev", "qv1", "nodad"});
    ip({"route", "add", "198.51.100.0/24", "via", "192.0.2.254", "dev", "qv1", "metric", "7"});
    ip({"route", "add", "2001:db8:9::/48", "dev", "qv1"});
    // Both sockets stay open to the end of the test, so the agent's listing and the direct one
    // each find them. One is IPv4 and the other IPv6, which covers both address forms.
    const Listener tcp(AF_INET, SOCK_STREAM);
    const Listener udp(AF_INET6, SOCK_DGRAM);
    ASSERT_NE(tcp.port, 0);
    ASSERT_NE(udp.port, 0);
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(agent.started());

    const auto answer = agent.post(kListPath, "network.list", "{}");
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    const auto listing = payload_of(answer);

    // The same queries, run here in the same namespace and read the same way; this process has
    // no firewall-cmd, so the firewall is compared on its own below.
    command::ProcessRunner runner;
    network::NetworkSystem direct{runner};
    direct.root = agent.work();  // its etc/ is the namespace's /etc
    auto want = network::list_network(direct);
    ASSERT_TRUE(want) << want.error().message();
    EXPECT_EQ(listing.at("interfaces"), as_json(want->interfaces));
    EXPECT_EQ(listing.at("routes"), as_json(want->routes));
    EXPECT_EQ(listing.at("listeners"), as_json(want->listeners));
    EXPECT_FALSE(listing.at("truncated").as_bool());

    // And what that is: the pair, its addresses and routes, the test's own sockets, the resolver
    // file's plain addresses (the zoned one dropped), sorted.
    EXPECT_TRUE(has_address(listing, "qv1", "192.0.2.1"));
    EXPECT_TRUE(has_address(listing, "qv1", "2001:db8:1::1"));
    EXPECT_TRUE(has_route(listing, "198.51.100.0/24"));
    EXPECT_TRUE(has_route(listing, "2001:db8:9::/48"));
    bool tcp_seen = false;
    bool udp_seen = false;
    for (const auto& l : listing.at("listeners").as_array()) {
        const auto port = l.at("port").to_number<int>();
        // Protocol, port and address must match on the same record. The kernel picks the two ports
        // independently, so they may be the same number, and the port alone would not tell the
        // sockets apart.
        tcp_seen = tcp_seen || (port == tcp.port && l.at("protocol").as_string() == "tcp" &&
                                l.at("local_address").as_string() == "127.0.0.1");
        udp_seen = udp_seen || (port == udp.port && l.at("protocol").as_string() == "udp" &&
                                l.at("local_address").as_string() == "::1");
    }
    EXPECT_TRUE(tcp_seen) << boost::json::serialize(listing.at("listeners"));
    EXPECT_TRUE(udp_seen) << boost::json::serialize(listing.at("listeners"));
    EXPECT_EQ(listing.at("dns_servers"), as_json(Strings{"192.0.2.53", "2001:db8::53"}));
    EXPECT_EQ(listing.at("dns_search_domains"), as_json(Strings{"corp.example", "example.test"}));

    // The firewall as the stub's firewalld 2 prints it: the default zone's mark is no part of
    // its name; every zone's lists were asked for by its name.
    EXPECT_TRUE(listing.at("firewall_available").as_bool());
    const auto& zones = listing.at("firewall_zones").as_array();
    ASSERT_EQ(zones.size(), 2U) << boost::json::serialize(zones);
    EXPECT_EQ(zones[0].at("name").as_string(), "public");
    EXPECT_EQ(zones[0].at("interfaces"), as_json(Strings{"eth0", "eth1"}));
    EXPECT_EQ(zones[0].at("services"), as_json(Strings{"dhcpv6-client", "https", "ssh"}));
    EXPECT_EQ(zones[0].at("ports").as_array().size(), 3U);
    EXPECT_EQ(zones[1].at("name").as_string(), "trusted");
    EXPECT_TRUE(zones[1].at("ports").as_array().empty());
    EXPECT_EQ(take_calls(agent),
              (Strings{"firewall-cmd [--state]", "firewall-cmd [--get-active-zones]",
                       "firewall-cmd [--zone=public] [--list-ports]",
                       "firewall-cmd [--zone=public] [--list-services]",
                       "firewall-cmd [--zone=trusted] [--list-ports]",
                       "firewall-cmd [--zone=trusted] [--list-services]"}));
}

// What real machines hold: a listening socket kept by 24 processes (ss names each owner, more
// than a listener record holds) and a zone port of another protocol than tcp or udp. The
// listing answers with every record, the shared socket's owners cut to whole entries, and says
// it is not complete; so does a change's answer.
TEST(NetworkEndToEnd, ASharedSocketAndAnSctpPortKeepTheListing) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    make_pair();
    const Listener shared(AF_INET, SOCK_STREAM);
    // The socket has to exist before this line, since a fork copies only the descriptors open at
    // that moment. 23 children and the test process make 24 owners. The agent starts afterwards,
    // so the children hold none of its descriptors.
    const Sharers sharers(23);
    ASSERT_EQ(sharers.size(), 23U);
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(agent.started());
    // firewalld's list-ports layout, written by hand: an SCTP and a DCCP port beside the others.
    test_support::write_file(agent.work() / "stub-data" / "firewall-public-list-ports.txt",
                             "22/tcp 443/tcp 1000-2000/udp 5000/sctp 6000-6010/dccp\n");

    const auto answer = agent.post(kListPath, "network.list", "{}");
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    const auto listing = payload_of(answer);
    EXPECT_TRUE(listing.at("truncated").as_bool());
    const boost::json::object* listener = nullptr;
    for (const auto& l : listing.at("listeners").as_array()) {
        if (l.at("port").to_number<int>() == shared.port) listener = &l.as_object();
    }
    ASSERT_NE(listener, nullptr) << boost::json::serialize(listing.at("listeners"));
    const std::string owners(listener->at("process").as_string());
    EXPECT_LE(owners.size(), 512U);
    // ss writes owners as users:(("a",pid=1,fd=3),("b",pid=2,fd=3)). A text that was cut in the
    // middle of an entry would not end with the two closing brackets.
    EXPECT_TRUE(owners.starts_with("users:((\"") && owners.ends_with("))")) << owners;
    std::size_t entries = 0;
    // Each entry holds ",pid=" once, so counting it counts owners: the two-owner form above gives
    // 2. Fewer than 24 proves that some were left out, and at least 1 that the field was not
    // simply emptied.
    for (auto at = owners.find(",pid="); at != std::string::npos;
         at = owners.find(",pid=", at + 1)) {
        ++entries;
    }
    EXPECT_GE(entries, 1U) << owners;
    EXPECT_LT(entries, 24U) << owners;
    const auto& zones = listing.at("firewall_zones").as_array();
    ASSERT_EQ(zones.size(), 2U) << boost::json::serialize(zones);
    const auto& ports = zones[0].at("ports").as_array();
    // A range is one record, so the line written above gives five: 22, 443, 1000-2000, 5000 and
    // 6000-6010. The sctp port is thus at index 3 and the dccp range at index 4.
    ASSERT_EQ(ports.size(), 5U) << boost::json::serialize(ports);
    EXPECT_EQ(ports[3].at("protocol").as_string(), "sctp");
    EXPECT_EQ(ports[4].at("protocol").as_string(), "dccp");
    EXPECT_TRUE(has_flag(listing, "qv1", "UP"));

    // A change answers with the same listing after it, not a failure.
    const auto changed =
        agent.post(kControlPath, "network.control", control("link_up", R"("interface":"qv0")"));
    ASSERT_EQ(changed.status, 200) << changed.body << agent.logs();
    EXPECT_TRUE(payload_of(changed).at("listing").at("truncated").as_bool());
    EXPECT_TRUE(has_flag(payload_of(changed).at("listing"), "qv0", "UP"));
}

TEST(NetworkEndToEnd, LinkAddressAndRouteChangesShowInIpAndInTheListingAfterThem) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    make_pair();
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(agent.started());

    // The steps share one namespace and depend on their order. The link must be up before routes
    // can be added on it, the IPv4 address makes the gateway reachable, and the removals take back
    // what earlier steps added. Each change is checked twice, in the listing of the answer and in
    // what ip prints to the test itself.
    const struct {
        const char* name;
        std::string payload;
        std::function<bool(const boost::json::value&)> in_listing;
        std::function<bool()> in_ip;
    } steps[] = {
        {"link up", control("link_up", R"("interface":"qv0")"),
         [](const auto& l) { return has_flag(l, "qv0", "UP"); },
         [] {
             // The quotes belong to the search text: a bare UP would also be found inside
             // LOWER_UP.
             return ip_text({"-j", "link", "show", "dev", "qv0"}).find("\"UP\"") !=
                    std::string::npos;
         }},
        {"IPv4 address",
         control("address_add", R"("interface":"qv0","address":"192.0.2.1","prefix_length":24)"),
         [](const auto& l) { return has_address(l, "qv0", "192.0.2.1"); },
         [] {
             return ip_text({"-j", "address", "show", "dev", "qv0"}).find("192.0.2.1") !=
                    std::string::npos;
         }},
        {"IPv6 address",
         control("address_add",
                 R"("interface":"qv0","address":"2001:db8:1::1","prefix_length":64)"),
         [](const auto& l) { return has_address(l, "qv0", "2001:db8:1::1"); },
         [] {
             return ip_text({"-j", "-6", "address", "show", "dev", "qv0"}).find("2001:db8:1::1") !=
                    std::string::npos;
         }},
        {"route through a gateway, metric 0",
         control(
             "route_add",
             R"("interface":"qv0","destination":"198.51.100.0/24","gateway":"192.0.2.254","metric":0)"),
         [](const auto& l) { return has_route(l, "198.51.100.0/24"); },
         [] {
             // Looking for the gateway and not the destination shows that the route really goes
             // through it.
             return ip_text({"-j", "route", "show", "198.51.100.0/24"}).find("192.0.2.254") !=
                    std::string::npos;
         }},
        {"IPv6 route on the link",
         control("route_add", R"("interface":"qv0","destination":"2001:db8:9::/48")"),
         [](const auto& l) { return has_route(l, "2001:db8:9::/48"); },
         [] {
             return ip_text({"-j", "-6", "route", "show", "2001:db8:9::/48"}).find("qv0") !=
                    std::string::npos;
         }},
        {"route removed",
         control("route_remove",
                 R"("interface":"qv0","destination":"198.51.100.0/24","gateway":"192.0.2.254")"),
         [](const auto& l) { return !has_route(l, "198.51.100.0/24"); },
         [] {
             return ip_text({"-j", "route", "show", "198.51.100.0/24"}).find("198.51.100.0") ==
                    std::string::npos;
         }},
        {"address removed",
         control("address_remove", R"("interface":"qv0","address":"192.0.2.1","prefix_length":24)"),
         [](const auto& l) { return !has_address(l, "qv0", "192.0.2.1"); },
         [] {
             return ip_text({"-j", "address", "show", "dev", "qv0"}).find("192.0.2.1") ==
                    std::string::npos;
         }},
        {"link down", control("link_down", R"("interface":"qv0")"),
         [](const auto& l) { return !has_flag(l, "qv0", "UP"); },
         [] {
             return ip_text({"-j", "link", "show", "dev", "qv0"}).find("\"UP\"") ==
                    std::string::npos;
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto answer = agent.post(kControlPath, "network.control", step.payload);
        // This check is fatal because later steps build on this one: without the address, for
        // example, the gateway route would fail as well and hide the first cause.
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        const auto payload = payload_of(answer);
        EXPECT_TRUE(step.in_listing(payload.at("listing"))) << answer.body;
        EXPECT_TRUE(step.in_ip());
    }
    // ip ran in the helper; none of the stubs did, and nothing but the listings' firewall
    // queries reached firewall-cmd.
    EXPECT_TRUE(changes_in(take_calls(agent)).empty());

    // A failing ip: a failure, no listing.
    const auto failing =
        agent.post(kControlPath, "network.control",
                   control("address_remove",
                           R"("interface":"qv0","address":"203.0.113.9","prefix_length":24)"));
    // The request is well formed, so it passes validation and ip itself refuses it, as qv0 does
    // not have this address. That makes it a 500, unlike the 400 that malformed requests get.
    EXPECT_EQ(failing.status, 500) << failing.body;
    EXPECT_EQ(message_of(failing), "root helper failed: root helper operation failed");
    EXPECT_FALSE(payload_of(failing).as_object().contains("listing"));
}

TEST(NetworkEndToEnd, DnsAndFirewallChangesRunTheirToolsAsRecorded) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    make_pair();
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(agent.started());
    const auto data = agent.work() / "stub-data";
    // The families are interleaved on purpose: IPv4, IPv6, IPv4. nmcli must get them regrouped by
    // family, while resolvectl must get them in exactly this order.
    const std::string servers = R"(["192.0.2.53","2001:db8::53","198.51.100.53"])";
    const auto dns_set =
        fmt::format(R"({{"action":"dns_set","interface":"qv0","dns_servers":{}}})", servers);
    const auto dns_revert = control("dns_revert", R"("interface":"qv0")");

    const struct {
        const char* name;
        bool resolvectl;  // whether the resolvectl link names a program
        std::string payload;
        Strings changes;
        int status = 200;
    } cases[] = {
        {"nmcli splits the families",
         false,
         dns_set,
         {"nmcli [device] [modify] [qv0] [ipv4.dns] [192.0.2.53,198.51.100.53] [ipv6.dns] "
          "[2001:db8::53]"}},
        {"nmcli with one family",
         false,
         R"({"action":"dns_set","interface":"qv0","dns_servers":["2001:db8::53"]})",
         {"nmcli [device] [modify] [qv0] [ipv4.dns] [] [ipv6.dns] [2001:db8::53]"}},
        {"nmcli reverts by reapplying", false, dns_revert, {"nmcli [device] [reapply] [qv0]"}},
        {"resolvectl takes the list as given",
         true,
         dns_set,
         {"resolvectl [dns] [--] [qv0] [192.0.2.53] [2001:db8::53] [198.51.100.53]"}},
        {"resolvectl reverts", true, dns_revert, {"resolvectl [revert] [--] [qv0]"}},
        {"open",
         false,
         control("firewall_port_open",
                 R"("firewall_zone":"public","port_spec":"8443","transport_protocol":"tcp")"),
         {"firewall-cmd [--permanent] [--zone=public] [--add-port=8443/tcp]",
          "firewall-cmd [--reload]"}},
        {"replace: new first, then old, then reload",
         false,
         control("firewall_port_replace",
                 R"("firewall_zone":"public","port_spec":"1000-2000","transport_protocol":"udp",)"
                 R"("previous_port_spec":"8443","previous_transport_protocol":"tcp")"),
         {"firewall-cmd [--permanent] [--zone=public] [--add-port=1000-2000/udp]",
          "firewall-cmd [--permanent] [--zone=public] [--remove-port=8443/tcp]",
          "firewall-cmd [--reload]"}},
        {"close",
         false,
         control("firewall_port_close",
                 R"("firewall_zone":"public","port_spec":"1000-2000","transport_protocol":"udp")"),
         {"firewall-cmd [--permanent] [--zone=public] [--remove-port=1000-2000/udp]",
          "firewall-cmd [--reload]"}},
        {"a failing change stops before the reload",
         false,
         control("firewall_port_open",
                 R"("firewall_zone":"public","port_spec":"9999","transport_protocol":"tcp")"),
         {"firewall-cmd [--permanent] [--zone=public] [--add-port=9999/tcp]"},
         500},
    };
    // The stubs replay fixed output and keep no state, so a case does not depend on the one before
    // it: closing a port works here whether or not it was opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts without the link, whatever the last one left. remove takes away the
        // link and not the stub it names, and the error code covers the case that there is none.
        // Without the link resolvectl does not resolve to a program, and the DNS cases expect
        // nmcli instead.
        fs::remove(data / "resolvectl", ec);
        if (c.resolvectl) fs::create_symlink(data / "resolvectl.stub", data / "resolvectl");
        const auto answer = agent.post(kControlPath, "network.control", c.payload);
        EXPECT_EQ(answer.status, c.status) << answer.body << agent.logs();
        const auto calls = take_calls(agent);
        EXPECT_EQ(changes_in(calls), c.changes);
        if (c.status != 200) {
            EXPECT_EQ(message_of(answer), "root helper failed: root helper operation failed");
            // A failed change carries no listing, so the checks below have nothing to read.
            continue;
        }
        // Answered with the listing taken after the change, firewall included.
        const auto listing = payload_of(answer).at("listing");
        EXPECT_TRUE(listing.at("firewall_available").as_bool());
        EXPECT_EQ(listing.at("firewall_zones").as_array().size(), 2U);
        // This query is the last one of a listing, as the first test shows. Finding it at the end
        // of the log means that the listing was taken after the change and its reload.
        EXPECT_EQ(calls.back(), "firewall-cmd [--zone=trusted] [--list-services]");
    }
}

TEST(NetworkEndToEnd, BadRequestsAndMissingCapabilitiesRunNothing) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    make_pair();
    // These capabilities let a control request get as far as validation: the cases below are
    // answered with 400, not with the 403 that the limited agent gets.
    AreaAgent agent({.capabilities = {"network.manage", "network.read", "terminal.root"},
                     .extra_config = {},
                     .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(agent.started());
    const auto data = agent.work() / "stub-data";
    // With this link resolvectl is installed, so a DNS request that slipped through validation
    // would have a tool to run and would leave a line in the log.
    fs::create_symlink(data / "resolvectl.stub", data / "resolvectl");

    const struct {
        const char* name;
        std::string payload;
        // A part of the message, not all of it: the name of the field that the answer must blame.
        const char* field;
    } cases[] = {
        {"option-like link", control("link_down", R"("interface":"-h")"), "network.interface.name"},
        {"option-like DNS interface",
         R"({"action":"dns_set","interface":"--help","dns_servers":["192.0.2.53"]})",
         "network.interface.name"},
        {"option-like revert", control("dns_revert", R"("interface":"-qv1")"),
         "network.interface.name"},
        {"slash in a name", control("link_up", R"("interface":"qv0/../x")"),
         "network.interface.name"},
        {"space in a name", control("link_up", R"("interface":"qv0 up")"),
         "network.interface.name"},
        {"name past 15 bytes", control("link_up", R"("interface":"qv0123456789abcd")"),
         "network.interface.name"},
        {"zone with the default mark",
         control(
             "firewall_port_open",
             R"z("firewall_zone":"public (default)","port_spec":"22","transport_protocol":"tcp")z"),
         "network.control.parameters"},
        {"DNS server that is no address",
         R"({"action":"dns_set","interface":"qv0","dns_servers":["-x"]})",
         "network.control.dns_server"},
    };
    // The overlong name in the table, qv0123456789abcd, has 16 bytes, one more than Linux allows
    // for an interface. The checks are not fatal, because a refused request changes nothing that
    // the next case needs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = agent.post(kControlPath, "network.control", c.payload);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(code_of(answer), "invalid_request") << answer.body;
        EXPECT_NE(message_of(answer).find(c.field), std::string::npos) << answer.body;
    }
    // Nothing ran: no stub was called and the link the requests named is still up.
    EXPECT_TRUE(take_calls(agent).empty());
    // The real ip leaves no line in the stubs' log, so the state of the link has to show that it
    // was not used to take qv1 down.
    EXPECT_NE(ip_text({"-j", "link", "show", "dev", "qv1"}).find("\"UP\""), std::string::npos);

    // Without terminal.root the change is refused before its body is read; without
    // network.read, the listing.
    AreaAgent limited({.capabilities = {"network.manage"},
                       .extra_config = {},
                       .in_namespace = stubs_and_resolver});
    ASSERT_TRUE(limited.started());
    // This body could not be parsed, so an answer of 403 and not 400 shows which check comes
    // first.
    const auto change = limited.post_body(kControlPath, "not json at all");
    EXPECT_EQ(change.status, 403) << change.body;
    EXPECT_EQ(code_of(change), "capability_not_granted");
    const auto listing = limited.post(kListPath, "network.list", "{}");
    EXPECT_EQ(listing.status, 403) << listing.body;
    EXPECT_EQ(code_of(listing), "capability_not_granted");
    EXPECT_TRUE(take_calls(limited).empty());
}

}  // namespace
}  // namespace quorvane::daemon_test
