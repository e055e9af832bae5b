#pragma once

// The round trip every payload fuzz target checks: a record read in either reading mode is
// written back to text that reads the same again. Aborts otherwise, for the fuzzer to see.

#include "core/base/json/codec.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

// Both reading modes: a request body on the HTTPS path, and a helper frame.
inline const json::ReadOptions kBody{};
inline const json::ReadOptions kFrame{.mode = json::Mode::Tree, .enum_object_form = true};

// Reads `text` as T in both modes; each record read goes through `rule` and the round trip.
template <class T, class Rule>
void exercise(std::string_view text, Rule rule) {
    for (const auto* options : {&kBody, &kFrame}) {
        auto record = json::read<T>(text, *options);
        if (!record) continue;
        (void)rule(*record);
        const std::string written = json::write(*record);
        auto again = json::read<T>(written, kBody);
        if (!again || json::write(*again) != written) std::abort();
    }
}

template <class T>
void exercise(std::string_view text) {
    exercise<T>(text, [](const T&) { return true; });
}

// A record the agent made of outside text writes to JSON that reads back to the same JSON.
template <class T>
void expect_writes_back(const T& record) {
    const std::string written = json::write(record);
    auto again = json::read<T>(written, kBody);
    if (!again || json::write(*again) != written) std::abort();
}

}  // namespace quorvane::fuzz
