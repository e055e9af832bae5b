#pragma once

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

// The request of "processes.list": a record without fields.
struct ProcessesListPayload {};

// One process; (`pid`, `start_time_ticks`) identifies it, so a reused pid is another process.
struct ProcessRecordPayload {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent_pid;
    std::uint64_t start_time_ticks = 0;
    std::string user;
    std::string state;
    std::uint32_t cpu_percent_tenths = 0;
    std::uint64_t resident_memory_bytes = 0;
    std::uint64_t elapsed_seconds = 0;
    std::uint32_t thread_count = 0;
    std::string command;
    std::optional<std::string> command_line;
};

struct ProcessesListingPayload {
    std::vector<ProcessRecordPayload> processes;
    bool truncated = false;
};

struct ProcessControlPayload {
    std::uint32_t pid = 0;
    std::uint64_t start_time_ticks = 0;
    ProcessAction action{};
};

// Repeats the target and the action that was carried out.
struct ProcessControlledPayload {
    std::uint32_t pid = 0;
    std::uint64_t start_time_ticks = 0;
    ProcessAction action{};
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::ProcessesListPayload> {
    static constexpr std::string_view name = "ProcessesListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::ProcessRecordPayload> {
    using T = payloads::ProcessRecordPayload;
    static constexpr std::string_view name = "ProcessRecordPayload";
    static constexpr auto fields = std::make_tuple(
        field("pid", &T::pid), field("parent_pid", &T::parent_pid),
        field("start_time_ticks", &T::start_time_ticks), field("user", &T::user),
        field("state", &T::state), field("cpu_percent_tenths", &T::cpu_percent_tenths),
        field("resident_memory_bytes", &T::resident_memory_bytes),
        field("elapsed_seconds", &T::elapsed_seconds), field("thread_count", &T::thread_count),
        field("command", &T::command), field("command_line", &T::command_line));
};

template <>
struct Record<payloads::ProcessesListingPayload> {
    using T = payloads::ProcessesListingPayload;
    static constexpr std::string_view name = "ProcessesListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("processes", &T::processes), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::ProcessControlPayload> {
    using T = payloads::ProcessControlPayload;
    static constexpr std::string_view name = "ProcessControlPayload";
    static constexpr auto fields =
        std::make_tuple(field("pid", &T::pid), field("start_time_ticks", &T::start_time_ticks),
                        field("action", &T::action));
};

template <>
struct Record<payloads::ProcessControlledPayload> {
    using T = payloads::ProcessControlledPayload;
    static constexpr std::string_view name = "ProcessControlledPayload";
    static constexpr auto fields =
        std::make_tuple(field("pid", &T::pid), field("start_time_ticks", &T::start_time_ticks),
                        field("action", &T::action));
};

}  // namespace quorvane::json
