// The account listing of a large machine: 4,096 users and 4,096 groups, the group file at its
// 4 MiB cap with about 112 members on every line, each user in about 112 groups. Membership
// is looked up through indexes by gid and member name, so the listing grows with the size of
// the files instead of with users times groups times members.

#include "core/accounts/listing.hpp"
#include "core/accounts/system_file.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

namespace accounts = quorvane::accounts;
namespace cmd = quorvane::command;
namespace fs = std::filesystem;

constexpr int kUsers = 4096;
constexpr int kGroups = 4096;

// lastlog is not what is measured: it answers at once, as if missing.
class NoLastlog final : public cmd::Runner {
public:
    cmd::Result<cmd::Output> run(const cmd::Invocation&) override {
        return cmd::CommandError{cmd::CommandErrorKind::NotFound, quorvane::Cause::text("bench")};
    }
};

std::string user_name(int i) {
    return fmt::format("user{:04}", i);
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// passwd, group and shadow in a fresh directory; the group file is filled with members up to
// the 4 MiB limit.
fs::path make_etc() {
    char pattern[] = "/tmp/accounts-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    const fs::path dir = pattern;
    std::string passwd;
    std::string shadow;
    for (int i = 0; i < kUsers; ++i) {
        passwd += fmt::format("{}:x:{}:{}:User {},,,:/nonexistent/{}:/bin/bash\n", user_name(i),
                              10000 + i, 10000 + i, i, user_name(i));
        shadow += fmt::format("{}:!$6$salt$hash:19000:0:99999:7:::\n", user_name(i));
    }
    const std::size_t per_line = accounts::kMaxSystemFileBytes / kGroups;
    std::string group;
    for (int g = 0; g < kGroups; ++g) {
        std::string line = fmt::format("group{:04}:x:{}:", g, 10000 + g);
        // Members spread over all users, so that every user is in about as many groups.
        for (int m = 0; line.size() + 10 < per_line; ++m) {
            if (m != 0) line += ',';
            line += user_name((g * 37 + m * 31) % kUsers);
        }
        group += line + '\n';
    }
    if (group.size() > accounts::kMaxSystemFileBytes) throw std::runtime_error("group too big");
    write(dir / "passwd", passwd);
    write(dir / "group", group);
    write(dir / "shadow", shadow);
    return dir;
}

void BM_ListAccounts(benchmark::State& state) {
    const fs::path etc = make_etc();
    NoLastlog runner;
    const accounts::AccountSystem system{runner, etc};
    std::size_t users = 0;
    for (auto _ : state) {
        auto listing = accounts::list_accounts(system);
        if (!listing) {
            state.SkipWithError(listing.error().message().c_str());
            break;
        }
        users = listing->users.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["users"] = static_cast<double>(users);
    state.counters["group_file_bytes"] = static_cast<double>(fs::file_size(etc / "group"));
    fs::remove_all(etc);
}
BENCHMARK(BM_ListAccounts)->Unit(benchmark::kMillisecond);

}  // namespace
