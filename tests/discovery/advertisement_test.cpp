#include "core/discovery/advertisement.hpp"

#include "core/base/log.hpp"
#include "core/discovery/mdns_discovery.hpp"
#include "core/local_https/local_https_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::discovery {
namespace {

const char kFingerprint[] = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

// What the fake responders saw, shared by the factory and every responder it made. The calls
// may come from the retry thread: they are recorded under the lock.
struct Recording {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::optional<ServiceDescription> registered;
    bool fail_create = false;
    bool fail_register = false;
    bool fail_shutdown = false;
    int no_network_left = 0;  // registrations still refused with AVAHI_ERR_NO_NETWORK

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class RecordingResponder final : public Responder {
public:
    explicit RecordingResponder(std::shared_ptr<Recording> rec) : rec_(std::move(rec)) {}
    ~RecordingResponder() override { rec_->record("release"); }

    Result<void, RegistrationError> register_service(
        const ServiceDescription& description) override {
        rec_->record("register");
        std::lock_guard lock(rec_->mutex);
        if (rec_->fail_register) return Cause::text("bad service type");
        if (rec_->no_network_left > 0) {
            --rec_->no_network_left;
            return RegistrationError{Cause::text("Network not available"), true};
        }
        rec_->registered = description;
        return {};
    }
    Result<void, Cause> shutdown() override {
        rec_->record("shutdown");
        if (rec_->fail_shutdown) return Cause::text("channel closed");
        return {};
    }

private:
    std::shared_ptr<Recording> rec_;
};

ResponderFactory recording(const std::shared_ptr<Recording>& rec) {
    return [rec](const std::string& label) -> Result<std::unique_ptr<Responder>, Cause> {
        rec->record("create " + label);
        if (rec->fail_create) return Cause::text("no responder socket");
        return std::unique_ptr<Responder>(std::make_unique<RecordingResponder>(rec));
    };
}

base::Uuid sample_id() {
    return base::Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427").value();
}

const std::string kLabel = "create quorvane-linux-1b4e28ba2fa111d2883f0016d3cca427";

TEST(StartAdvertisement, RegistersTheServiceAndShutsDownOnStop) {
    auto rec = std::make_shared<Recording>();
    auto started = start_advertisement("lab.box", sample_id(), 53419, kFingerprint, recording(rec));
    ASSERT_TRUE(started);
    EXPECT_EQ(rec->calls, (std::vector<std::string>{kLabel, "register"}));

    ASSERT_TRUE(rec->registered);
    const ServiceDescription& d = *rec->registered;
    EXPECT_EQ(d.service_type, "_quorvane-linux._tcp.local.");
    EXPECT_EQ(d.instance_name, "QUORVANE Linux \xE2\x80\x93 lab.box");
    EXPECT_EQ(d.host_name, "quorvane-linux-1b4e28ba2fa111d2883f0016d3cca427.local.");
    EXPECT_TRUE(d.addresses.empty());
    EXPECT_TRUE(d.automatic_addresses);
    EXPECT_EQ(d.port, 53419);
    EXPECT_EQ(d.priority, 0);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.properties, build_txt_properties(sample_id(), kFingerprint));

    stop_advertisement(std::move(*started));
    EXPECT_EQ(rec->calls, (std::vector<std::string>{kLabel, "register", "shutdown", "release"}));
}

TEST(StartAdvertisement, ReleasingTheHandleAnyWayShutsTheResponderDown) {
    auto rec = std::make_shared<Recording>();
    {
        auto started = start_advertisement("box", sample_id(), 1, kFingerprint, recording(rec));
        ASSERT_TRUE(started);
        auto moved = std::move(*started);  // the moved-from handle sends nothing
    }
    EXPECT_EQ(rec->calls, (std::vector<std::string>{kLabel, "register", "shutdown", "release"}));
}

TEST(StartAdvertisement, FailuresNameTheirStepAndLeaveNothingRegistered) {
    const struct {
        const char* name;
        bool fail_create;
        bool fail_register;
        std::string host;
        DiscoveryErrorKind kind;
        std::string message;
        std::vector<std::string> calls;
    } cases[] = {
        {"responder cannot start",
         true,
         false,
         "box",
         DiscoveryErrorKind::Daemon,
         "failed to operate mDNS responder: no responder socket",
         {kLabel}},
        {"registration refused",
         false,
         true,
         "box",
         DiscoveryErrorKind::Daemon,
         "failed to operate mDNS responder: bad service type",
         {kLabel, "register", "release"}},
        {"host name not UTF-8",
         false,
         false,
         "box\xff",
         DiscoveryErrorKind::Service,
         "failed to construct mDNS service: instance name is not valid UTF-8 text",
         {kLabel, "release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = std::make_shared<Recording>();
        rec->fail_create = c.fail_create;
        rec->fail_register = c.fail_register;
        auto started =
            start_advertisement(c.host, sample_id(), 53419, kFingerprint, recording(rec));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), c.kind);
        EXPECT_EQ(started.error().message(), c.message);
        EXPECT_EQ(rec->calls, c.calls);
    }
}

// No address yet: the start succeeds, the registration is tried again each period until it
// goes through, and the stop withdraws it; a stop while still deferred ends the retries.
TEST(StartAdvertisement, APublicationWithoutAnAddressIsDeferredAndRetried) {
    for (bool published_before_stop : {true, false}) {
        SCOPED_TRACE(published_before_stop ? "published, then stopped" : "stopped while deferred");
        auto rec = std::make_shared<Recording>();
        rec->no_network_left = published_before_stop ? 2 : 1000;
        const auto period = published_before_stop ? std::chrono::milliseconds(1)
                                                  : std::chrono::milliseconds(60'000);
        (void)log::install(log::Filter::parse("warn").value(), false);  // once per process
        testing::internal::CaptureStderr();
        auto started = start_advertisement(std::string(60, 'h'), sample_id(), 53419, kFingerprint,
                                           recording(rec), period);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started);
        // Logged once, whatever the retries.
        EXPECT_EQ(log, " WARN mDNS publication deferred; retrying error=Network not available\n");
        if (published_before_stop) {
            std::unique_lock lock(rec->mutex);
            ASSERT_TRUE(rec->changed.wait_for(lock, std::chrono::seconds(20),
                                              [&] { return rec->registered.has_value(); }));
            EXPECT_EQ(rec->registered->instance_name,
                      "QUORVANE Linux \xE2\x80\x93 " + std::string(44, 'h'));
        }
        stop_advertisement(std::move(*started));
        const std::vector<std::string> registers(published_before_stop ? 3 : 1, "register");
        std::vector<std::string> want{kLabel};
        want.insert(want.end(), registers.begin(), registers.end());
        want.insert(want.end(), {"shutdown", "release"});
        EXPECT_EQ(rec->seen(), want);
    }
}

TEST(StopAdvertisement, AnUndeliverableShutdownIsNotAFailure) {
    auto rec = std::make_shared<Recording>();
    rec->fail_shutdown = true;
    auto started = start_advertisement("box", sample_id(), 53419, kFingerprint, recording(rec));
    ASSERT_TRUE(started);
    stop_advertisement(std::move(*started));
    EXPECT_EQ(rec->calls, (std::vector<std::string>{kLabel, "register", "shutdown", "release"}));
}

TEST(MdnsDiscovery, AFailedStartBecomesTheServersDiscoveryError) {
    auto rec = std::make_shared<Recording>();
    rec->fail_create = true;
    auto publisher = mdns_discovery(recording(rec));
    auto started = publisher->start_advertisement({"box", sample_id(), 53419, kFingerprint});
    ASSERT_FALSE(started);
    const local_https::LocalHttpsError error{local_https::LocalHttpsErrorKind::Discovery,
                                             started.error()};
    EXPECT_EQ(error.message(),
              "mDNS publication failed: failed to operate mDNS responder: no responder socket");
    EXPECT_EQ(started.error().name(), "Daemon");
}

TEST(MdnsDiscovery, StopOrDropWithdrawsExactlyOnce) {
    for (bool call_stop : {true, false}) {
        SCOPED_TRACE(call_stop ? "stop" : "dropped");
        auto rec = std::make_shared<Recording>();
        auto publisher = mdns_discovery(recording(rec));
        {
            auto started = publisher->start_advertisement({"box", sample_id(), 8443, kFingerprint});
            ASSERT_TRUE(started);
            if (call_stop) {
                (*started)->stop();
                (*started)->stop();
            }
        }
        EXPECT_EQ(rec->calls,
                  (std::vector<std::string>{kLabel, "register", "shutdown", "release"}));
    }
}

}  // namespace
}  // namespace quorvane::discovery
