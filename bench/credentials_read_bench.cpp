// The credential-store read that every authenticated request pays: credentials::load_locked on a
// small credentials.json (the lock, the state directory checks, the bounded read, the JSON
// decode and the per-record checks).

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/credentials/credential_store.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using namespace quorvane;

// A fresh state directory holding `count` credentials, removed at the end.
class StoreFixture {
public:
    explicit StoreFixture(int count) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quorvane-credbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        for (int i = 0; i < count; ++i) {
            std::array<std::uint8_t, 32> secret{};
            base::fill_random(secret);
            credentials::StoredCredential record{base::Uuid::new_v4(),
                                                 base::Uuid::new_v4(),
                                                 "client " + std::to_string(i),
                                                 base::encode_base64(secret),
                                                 {"system.heartbeat", "system.inventory"},
                                                 base::DateTime::now()};
            if (!credentials::insert(credentials::CredentialStore(dir_ / "state"), record)) {
                throw std::runtime_error("insert failed");
            }
        }
    }
    ~StoreFixture() { std::filesystem::remove_all(dir_); }
    std::filesystem::path state() const { return dir_ / "state"; }

private:
    std::filesystem::path dir_;
};

void read_store_each_iteration(benchmark::State& state, const credentials::CredentialStore& store) {
    for (auto _ : state) {
        auto records = credentials::load_locked(store);
        if (!records) {
            state.SkipWithError(records.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(records->data());
    }
}

void BM_LoadLocked(benchmark::State& state) {
    const StoreFixture fixture(static_cast<int>(state.range(0)));
    read_store_each_iteration(state, credentials::CredentialStore(fixture.state()));
}
BENCHMARK(BM_LoadLocked)->Arg(1)->Arg(8);

// Four threads reading one store of one credential at once, as the agent's I/O threads do under
// load: the reads share the directory's and the file's entries in the kernel.
void BM_LoadLockedFromFourThreads(benchmark::State& state) {
    static const StoreFixture fixture(1);
    static const credentials::CredentialStore store(fixture.state());
    read_store_each_iteration(state, store);
}
BENCHMARK(BM_LoadLockedFromFourThreads)->Threads(4)->UseRealTime();

}  // namespace
