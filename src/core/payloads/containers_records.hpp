#pragma once

#include "core/base/json/codec.hpp"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::payloads {

enum class ContainerEngine { Docker, Podman };

struct ContainersListPayload {
    std::string execution_user;
};

struct ContainerPayload {
    std::string id;
    std::string name;
    std::string image;
    std::string state;
    std::string status;
    std::string ports;  // may be empty: a container without published ports
};

struct ContainerImagePayload {
    std::string id;
    std::string repository;
    std::string tag;
    std::string size;  // the engine's human-readable text, not a number
};

struct ContainerNetworkPayload {
    std::string id;
    std::string name;
    std::string driver;
};

struct ContainerVolumePayload {
    std::string name;
    std::string driver;
};

// Carries no truncated flag: a listing beyond its bounds is refused whole.
struct ContainersListingPayload {
    ContainerEngine engine = ContainerEngine::Docker;
    std::vector<ContainerPayload> containers;
    std::vector<ContainerImagePayload> images;
    std::vector<ContainerNetworkPayload> networks;
    std::vector<ContainerVolumePayload> volumes;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Enum<payloads::ContainerEngine> {
    static constexpr auto values = std::to_array<EnumName<payloads::ContainerEngine>>(
        {{payloads::ContainerEngine::Docker, "docker"},
         {payloads::ContainerEngine::Podman, "podman"}});
};

template <>
struct Record<payloads::ContainersListPayload> {
    using T = payloads::ContainersListPayload;
    static constexpr std::string_view name = "ContainersListPayload";
    static constexpr auto fields = std::make_tuple(field("execution_user", &T::execution_user));
};

template <>
struct Record<payloads::ContainerPayload> {
    using T = payloads::ContainerPayload;
    static constexpr std::string_view name = "ContainerPayload";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("image", &T::image),
        field("state", &T::state), field("status", &T::status), field("ports", &T::ports));
};

template <>
struct Record<payloads::ContainerImagePayload> {
    using T = payloads::ContainerImagePayload;
    static constexpr std::string_view name = "ContainerImagePayload";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("repository", &T::repository),
                        field("tag", &T::tag), field("size", &T::size));
};

template <>
struct Record<payloads::ContainerNetworkPayload> {
    using T = payloads::ContainerNetworkPayload;
    static constexpr std::string_view name = "ContainerNetworkPayload";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("driver", &T::driver));
};

template <>
struct Record<payloads::ContainerVolumePayload> {
    using T = payloads::ContainerVolumePayload;
    static constexpr std::string_view name = "ContainerVolumePayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("driver", &T::driver));
};

template <>
struct Record<payloads::ContainersListingPayload> {
    using T = payloads::ContainersListingPayload;
    static constexpr std::string_view name = "ContainersListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("engine", &T::engine), field("containers", &T::containers),
                        field("images", &T::images), field("networks", &T::networks),
                        field("volumes", &T::volumes));
};

}  // namespace quorvane::json
