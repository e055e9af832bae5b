// Feeds arbitrary bytes to the root helper as a per-user worker's answer (the worker runs as the
// login user, so they are that user's to choose) and to the worker as its request. An answer
// that does not decode is the exchange's `Json` error; one that decodes writes back to the same
// text; a listing is cut to fit the helper's frame, and a request re-encodes to itself.
#include "core/root_helper/response.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/user_worker/launcher.hpp"
#include "core/user_worker/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace uw = quorvane::user_worker;
namespace rh = quorvane::root_helper;
namespace command = quorvane::command;

namespace {

// The worker's run: exit 0 with the fuzzer's bytes on standard output.
class AnswerRunner final : public command::Runner {
public:
    explicit AnswerRunner(std::string_view answer) : answer_(answer) {}
    command::Result<command::Output> run(const command::Invocation&) override {
        return command::Output{.exit_status = 0, .out = std::string(answer_)};
    }

private:
    std::string_view answer_;
};

void check_answer(std::string_view bytes) {
    AnswerRunner runner(bytes);
    const quorvane::payloads::UserResolvedPayload user{.username = "alice",
                                                       .uid = 1000,
                                                       .gid = 1000,
                                                       .home_directory = "/home/alice",
                                                       .shell = "/bin/bash"};
    auto answer = uw::spawn_and_send_request(runner, user, uw::request::List{"/home/alice"},
                                             {.executable = "/bin/true"});
    if (!answer) {
        if (answer.error().kind() != uw::UserWorkerErrorKind::Json) std::abort();
        return;
    }
    const std::string text = uw::encode_response(*answer);
    auto again = uw::decode_response(text);
    if (!again || uw::encode_response(*again) != text) std::abort();

    if (auto* listing = std::get_if<uw::response::FileListing>(&*answer)) {
        const std::size_t limit = 64 + bytes.size() / 2;
        auto fitted = quorvane::root_helper_server::fit_listing(listing->listing, limit);
        if (fitted.listing.entries.size() > listing->listing.entries.size()) std::abort();
        const bool cut = fitted.listing.entries.size() < listing->listing.entries.size();
        if (cut && !fitted.listing.truncated) std::abort();
        if (!fitted.listing.entries.empty() &&
            rh::encode_response(rh::RootHelperResponse{std::move(fitted)}).size() > limit) {
            std::abort();
        }
    }
}

void check_request(std::string_view bytes) {
    auto request = uw::decode_request(bytes);
    if (!request) return;
    const std::string text = uw::encode_request(*request);
    auto again = uw::decode_request(text);
    if (!again || again->index() != request->index() || uw::encode_request(*again) != text) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_answer(bytes);
    check_request(bytes);
    return 0;
}
