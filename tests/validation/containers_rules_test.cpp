#include "core/validation/containers_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::ContainersListingPayload;
using test_support::invalid;
using test_support::RuleFailure;
using test_support::too_many;

ContainersListingPayload sample_containers() {
    ContainersListingPayload l;
    l.engine = payloads::ContainerEngine::Podman;
    l.containers.push_back({"3f2a9c1b7d4e", "web", "docker.io/library/nginx:1.25", "running",
                            "Up 2 hours", "0.0.0.0:8080->80/tcp"});
    l.containers.push_back(
        {"8b1d0e6f2c3a", "batch", "registry.example/job:7", "exited", "Exited (0) 3 days ago", ""});
    l.images.push_back({"sha256:9e1f", "docker.io/library/nginx", "1.25", "191 MB"});
    l.networks.push_back({"2f4c6a8e0b1d", "podman", "bridge"});
    l.volumes.push_back({"pgdata", "local"});
    return l;
}

TEST(ValidateContainersListing, ChecksEachListInOrder) {
    const struct {
        const char* name;
        std::function<void(ContainersListingPayload&)> edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a sample listing with an empty ports text", [](auto&) {}, std::nullopt},
        {"four empty lists",
         [](auto& l) {
             l.containers.clear(), l.images.clear(), l.networks.clear(), l.volumes.clear();
         },
         std::nullopt},
        {"4097 containers", [](auto& l) { l.containers.resize(4097); },
         too_many("containers.listing.containers")},
        {"4097 images", [](auto& l) { l.images.resize(4097); },
         too_many("containers.listing.images")},
        {"4097 networks", [](auto& l) { l.networks.resize(4097); },
         too_many("containers.listing.networks")},
        {"4097 volumes before any container is examined",
         [](auto& l) { l.volumes.resize(4097), l.containers[0].id = ""; },
         too_many("containers.listing.volumes")},
        {"blank container id", [](auto& l) { l.containers[0].id = " "; },
         invalid("containers.container.id")},
        {"container id of 129 characters",
         [](auto& l) { l.containers[0].id = std::string(129, 'c'); },
         invalid("containers.container.id")},
        {"blank name", [](auto& l) { l.containers[0].name = "\xe3\x80\x80"; },  // U+3000
         invalid("containers.container.name")},
        {"image of 513 characters", [](auto& l) { l.containers[0].image = std::string(513, 'i'); },
         invalid("containers.container.image")},
        {"empty state", [](auto& l) { l.containers[0].state = ""; },
         invalid("containers.container.state")},
        {"empty status", [](auto& l) { l.containers[0].status = ""; },
         invalid("containers.container.status")},
        {"ports holding a line feed", [](auto& l) { l.containers[0].ports = "80/tcp\n443/tcp"; },
         invalid("containers.container.ports")},
        {"ports holding a tab", [](auto& l) { l.containers[0].ports = "80/tcp\t443/tcp"; },
         invalid("containers.container.ports")},
        {"blank ports", [](auto& l) { l.containers[0].ports = " "; },
         invalid("containers.container.ports")},
        {"ports of 2049 characters",
         [](auto& l) { l.containers[0].ports = std::string(2049, 'p'); },
         invalid("containers.container.ports")},
        {"two containers with one id", [](auto& l) { l.containers[1].id = l.containers[0].id; },
         invalid("containers.listing.containers")},
        {"fields of the repeating record come before its key",
         [](auto& l) { l.containers[1].id = l.containers[0].id, l.containers[1].name = ""; },
         invalid("containers.container.name")},
        {"containers are checked before images",
         [](auto& l) { l.containers[0].state = "", l.images[0].id = ""; },
         invalid("containers.container.state")},
        {"blank image id", [](auto& l) { l.images[0].id = ""; }, invalid("containers.image.id")},
        {"blank repository", [](auto& l) { l.images[0].repository = " "; },
         invalid("containers.image.repository")},
        {"tag of 257 characters", [](auto& l) { l.images[0].tag = std::string(257, 't'); },
         invalid("containers.image.tag")},
        {"blank size", [](auto& l) { l.images[0].size = ""; }, invalid("containers.image.size")},
        {"one image under the same name twice", [](auto& l) { l.images.push_back(l.images[0]); },
         invalid("containers.listing.images")},
        {"one image under two tags",
         [](auto& l) {
             l.images.push_back(l.images[0]);
             l.images[1].tag = "latest";
         },
         std::nullopt},
        {"one image under two repositories",
         [](auto& l) {
             l.images.push_back(l.images[0]);
             l.images[1].repository = "registry.example/nginx";
         },
         std::nullopt},
        {"a container and an image with one id",
         [](auto& l) { l.images[0].id = l.containers[0].id; }, std::nullopt},
        {"blank network id", [](auto& l) { l.networks[0].id = ""; },
         invalid("containers.network.id")},
        {"network name with a control character",
         [](auto& l) { l.networks[0].name = "pod\x01man"; }, invalid("containers.network.name")},
        {"blank network driver", [](auto& l) { l.networks[0].driver = ""; },
         invalid("containers.network.driver")},
        {"two networks with one id", [](auto& l) { l.networks.push_back(l.networks[0]); },
         invalid("containers.listing.networks")},
        {"blank volume name", [](auto& l) { l.volumes[0].name = ""; },
         invalid("containers.volume.name")},
        {"volume driver of 129 characters",
         [](auto& l) { l.volumes[0].driver = std::string(129, 'd'); },
         invalid("containers.volume.driver")},
        {"two volumes with one name",
         [](auto& l) {
             l.volumes.push_back({l.volumes[0].name, "other"});
         },
         invalid("containers.listing.volumes")},
        {"a network and a volume named alike",
         [](auto& l) { l.volumes[0].name = l.networks[0].id; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = sample_containers();
        c.edit(l);
        test_support::expect_rule(validate_containers_listing(l), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
