#pragma once

// JSON forms of the base scalar types: UUIDs as strings in any of the four text forms (written
// as 36 lower-case hyphenated characters), date-times as RFC 3339 strings with any offset (held
// and written in UTC).

#include "core/base/json/reader.hpp"
#include "core/base/json/writer.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <string>

namespace quorvane::json {

template <>
struct Codec<base::Uuid> {
    static ReadResult<base::Uuid> read(const ValueRef& value) {
        auto text = value.string("a formatted UUID string");
        if (!text) return std::move(text).error();
        auto id = base::Uuid::parse(*text);
        if (!id) return value.error(ReadErrorKind::InvalidValue, id.error().message());
        return *id;
    }
    static void write(Writer& out, const base::Uuid& id) {
        std::string text;
        id.append_to(text);
        out.string(text);
    }
};

template <>
struct Codec<base::DateTime> {
    static ReadResult<base::DateTime> read(const ValueRef& value) {
        auto text = value.string("an RFC 3339 formatted date and time string");
        if (!text) return std::move(text).error();
        auto time = base::parse_rfc3339(*text);
        if (!time) return value.error(ReadErrorKind::InvalidValue, time.error().message());
        return *time;
    }
    static void write(Writer& out, const base::DateTime& time) {
        out.string(base::format_rfc3339(time));
    }
};

}  // namespace quorvane::json
