#pragma once

#include "core/base/json/traits.hpp"
#include "core/root_helper/response.hpp"

#include <string>

namespace quorvane::root_helper {

// Every tag of an answer, in the order the decoder lists them when it meets an unknown one.
inline std::string answer_tags() {
    std::string out;
    for (const auto tag : json::variant_tags<RootHelperResponse>()) {
        if (!out.empty()) out += ", ";
        out += "`" + std::string(tag) + "`";
    }
    return out;
}

}  // namespace quorvane::root_helper
