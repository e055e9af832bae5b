#pragma once

// The records of `findmnt --json --list` and `lsblk --json --list` with the columns the storage
// listing asks for, read straight from the tools' output by the strict reader in its tool-output
// mode: sizes must be JSON numbers and the `ro` and `rm` flags JSON booleans, while texts keep
// the bytes the tools printed (a mount point is any bytes the kernel took), judged by the
// listing field by field.

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::storage {

struct FindmntRecord {
    std::string source;
    std::string target;
    std::string fstype;
    std::optional<std::string> uuid;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> avail;
    std::string options;
};

struct FindmntListing {
    std::vector<FindmntRecord> filesystems;
};

struct LsblkRecord {
    std::string path;
    std::optional<std::string> pkname;
    std::string type;
    std::optional<std::string> fstype;
    std::optional<std::string> uuid;
    std::optional<std::uint64_t> size;
    std::optional<std::vector<std::optional<std::string>>> mountpoints;
    bool ro = false;
    bool rm = false;
    std::optional<std::string> model;
    std::optional<std::string> tran;
};

struct LsblkListing {
    std::vector<LsblkRecord> blockdevices;
};

}  // namespace quorvane::storage

namespace quorvane::json {

template <>
struct Record<storage::FindmntRecord> {
    using T = storage::FindmntRecord;
    static constexpr std::string_view name = "FindmntRecord";
    static constexpr auto fields = std::make_tuple(
        field("source", &T::source), field("target", &T::target), field("fstype", &T::fstype),
        field("uuid", &T::uuid), field("size", &T::size), field("used", &T::used),
        field("avail", &T::avail), field("options", &T::options));
};

template <>
struct Record<storage::FindmntListing> {
    using T = storage::FindmntListing;
    static constexpr std::string_view name = "FindmntListing";
    static constexpr auto fields = std::make_tuple(field("filesystems", &T::filesystems));
};

template <>
struct Record<storage::LsblkRecord> {
    using T = storage::LsblkRecord;
    static constexpr std::string_view name = "LsblkRecord";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("pkname", &T::pkname), field("type", &T::type),
        field("fstype", &T::fstype), field("uuid", &T::uuid), field("size", &T::size),
        field("mountpoints", &T::mountpoints), field("ro", &T::ro), field("rm", &T::rm),
        field("model", &T::model), field("tran", &T::tran));
};

template <>
struct Record<storage::LsblkListing> {
    using T = storage::LsblkListing;
    static constexpr std::string_view name = "LsblkListing";
    static constexpr auto fields = std::make_tuple(field("blockdevices", &T::blockdevices));
};

}  // namespace quorvane::json
