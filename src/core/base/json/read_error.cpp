#include "core/base/json/read_error.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace quorvane::json {

std::string ReadError::message() const {
    if (!position_) return text_;
    return fmt::format("{} at line {} column {}", text_, position_->line, position_->column);
}

void ReadError::prepend_key(std::string_view key) {
    if (path_.empty()) {
        path_ = std::string(key);
    } else if (path_.front() == '[') {
        path_ = fmt::format("{}{}", key, path_);
    } else {
        path_ = fmt::format("{}.{}", key, path_);
    }
}

void ReadError::prepend_index(std::size_t index) {
    if (path_.empty() || path_.front() == '[') {
        path_ = fmt::format("[{}]{}", index, path_);
    } else {
        path_ = fmt::format("[{}].{}", index, path_);
    }
}

void throw_exception_from_error(const ReadError& e, const boost::source_location&) {
    throw std::runtime_error(e.message());
}

}  // namespace quorvane::json
