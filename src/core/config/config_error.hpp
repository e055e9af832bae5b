#pragma once

#include "core/base/error.hpp"

namespace quorvane::config {

enum class ConfigErrorKind { ReadMetadata, Read, Decode, InvalidFile, InvalidValue };

constexpr ErrorInfo describe(ConfigErrorKind kind) noexcept {
    using enum ConfigErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case ReadMetadata: return {"ReadMetadata", "failed to read config metadata", true};
    case Read: return {"Read", "failed to read config", true};
    case Decode: return {"Decode", "failed to decode config", true};
    case InvalidFile: return {"InvalidFile", "config file is not a bounded regular file"};
    case InvalidValue: return {"InvalidValue", "config contains an invalid value"};
    }
    return {"Unknown", "unknown config error"};
}

using ConfigError = Error<ConfigErrorKind>;

}  // namespace quorvane::config
