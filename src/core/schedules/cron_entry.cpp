#include "core/schedules/cron_entry.hpp"

#include "core/base/unicode.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>

namespace quorvane::schedules {
namespace {

constexpr std::size_t kMaxDerivedNameChars = 80;

using base::trim_unicode_whitespace;
using base::white_space_length_at;

// The first white-space character at or after `from`: its position and length, or npos.
std::pair<std::size_t, std::size_t> find_white_space(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (const auto n = white_space_length_at(text, i); n != 0) return {i, n};
    }
    return {std::string_view::npos, 0};
}

// Splits at single white-space characters into at most `most` pieces, the last holding the
// rest unsplit; two white-space characters in a row give an empty piece.
std::vector<std::string_view> split_pieces(std::string_view text, std::size_t most) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() + 1 < most) {
        const auto [at, length] = find_white_space(text, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool is_assignment(std::string_view content) {
    const auto equals = content.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    for (const char c : content.substr(0, equals)) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0U) == 0x80U) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

struct Fields {
    std::string schedule;
    std::optional<std::string> user;
    std::string command;
};

// The schedule, user and command of an entry line, or nothing when the line fits no form.
std::optional<Fields> entry_fields(const Crontab& crontab, std::string_view content) {
    Fields fields;
    if (content.starts_with('@')) {
        const auto [at, length] = find_white_space(content, 0);
        if (at == std::string_view::npos) return std::nullopt;
        fields.schedule = content.substr(0, at);
        std::string_view rest = content.substr(at + length);
        if (crontab.user_column) {
            const auto [next, next_length] = find_white_space(rest, 0);
            if (next == std::string_view::npos) return std::nullopt;
            fields.user = std::string(rest.substr(0, next));
            rest = rest.substr(next + next_length);
        } else {
            if (!crontab.file_user) return std::nullopt;
            fields.user = crontab.file_user;
        }
        fields.command = trim_unicode_whitespace(rest);
    } else {
        const auto pieces = split_pieces(content, crontab.user_column ? 7 : 6);
        if (pieces.size() < (crontab.user_column ? 7U : 6U)) return std::nullopt;
        for (std::size_t i = 0; i < 5; ++i) {
            if (i != 0) fields.schedule += ' ';
            fields.schedule += pieces[i];
        }
        if (crontab.user_column) {
            fields.user = std::string(pieces[5]);
            fields.command = trim_unicode_whitespace(pieces[6]);
        } else {
            if (!crontab.file_user) return std::nullopt;
            fields.user = crontab.file_user;
            fields.command = trim_unicode_whitespace(pieces[5]);
        }
    }
    if (fields.command.empty()) return std::nullopt;
    return fields;
}

std::string hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

struct Marker {
    std::string id;
    std::string name;
    bool utf8 = true;  // the marker line is UTF-8; else the entry it names is left out
};

}  // namespace

std::string cron_digest_id(std::string_view path, std::size_t line_index,
                           std::string_view content) {
    std::array<unsigned char, 8> index{};
    auto value = static_cast<std::uint64_t>(line_index);
    for (auto& byte : index) {
        byte = static_cast<unsigned char>(value & 0xffU);
        value >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, path.data(), path.size()) == 1 &&
                    EVP_DigestUpdate(context, index.data(), index.size()) == 1 &&
                    EVP_DigestUpdate(context, content.data(), content.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    // SHA-256 of memory cannot fail short of memory exhaustion, which ends the request.
    if (!ok) throw std::bad_alloc();
    return "cron-sha256:" + hex(digest.data(), length);
}

std::optional<std::string> cron_command(std::string_view text) {
    // Cron's own reading: a backslash escapes only the "%" right after it, which it then stands
    // for; before any other character it stays, and the character after it is taken as it is.
    std::string command;
    command.reserve(text.size());
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            if (c == '%') {
                command.back() = '%';
            } else {
                command += c;
            }
            escaped = false;
            continue;
        }
        if (c == '%') return std::nullopt;
        if (c == '\\') escaped = true;
        command += c;
    }
    return command;
}

std::optional<std::string> cron_line_command(std::string_view command) {
    std::string text;
    text.reserve(command.size());
    for (const char c : command) {
        if (c == '%') text += '\\';
        text += c;
    }
    if (cron_command(text) != command) return std::nullopt;
    return text;
}

bool parse_crontab(const Crontab& crontab, std::string_view text, std::vector<CronEntry>& entries) {
    const bool managed_file =
        std::filesystem::path(crontab.path) == std::filesystem::path(kManagedCronFile);
    const std::string source = base::to_display_lossy(crontab.path);
    bool left_out = false;
    std::optional<Marker> pending;
    std::size_t index = 0;
    std::size_t start = 0;
    // Walks the lines in place (as split_lines cuts them) to keep large files cheap.
    while (start < text.size()) {
        const auto feed = text.find('\n', start);
        std::string_view line = text.substr(
            start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        start = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::size_t line_index = index++;
        // Lines are cut and their fields split on the bytes (bytes that are not UTF-8 count as
        // no white space), so that a line that is not UTF-8 is known as an entry or not.
        const bool utf8 = base::is_valid_utf8(line);

        const std::string_view t = trim_unicode_whitespace(line);
        if (t.starts_with(kNameMarker)) {
            const std::string_view rest = t.substr(kNameMarker.size());
            const auto space = rest.find(' ');
            if (space == std::string_view::npos) {
                pending = Marker{std::string(rest), std::string(rest), utf8};
            } else {
                pending = Marker{std::string(rest.substr(0, space)),
                                 std::string(rest.substr(space + 1)), utf8};
            }
            continue;
        }
        bool enabled = true;
        std::string_view content = t;
        if (t.starts_with(kDisabledMarker)) {
            content = trim_unicode_whitespace(t.substr(kDisabledMarker.size()));
            enabled = false;
        }
        std::optional<Fields> fields;
        if (!content.empty() && !content.starts_with('#') && !is_assignment(content)) {
            fields = entry_fields(crontab, content);
        }
        if (!fields) {
            pending.reset();  // a marker names only the line right below it
            continue;
        }
        if (!utf8 || (pending && !pending->utf8)) {
            // Its command, schedule, user or name cannot be shown as cron reads it.
            left_out = true;
            pending.reset();
            continue;
        }

        auto command = cron_command(fields->command);
        CronEntry entry{.task = {},
                        .path = crontab.path,
                        .line_index = line_index,
                        .user_column = crontab.user_column,
                        .splits_input = !command};
        if (!command) command = std::move(fields->command);
        auto& task = entry.task;
        if (pending) {
            task.id = "cron:" + pending->id;
            task.name = std::move(pending->name);
            task.managed = managed_file;
            pending.reset();
        } else {
            task.id = cron_digest_id(crontab.path, line_index, content);
            task.name = first_characters(*command, kMaxDerivedNameChars);
            task.managed = false;
        }
        task.kind = payloads::ScheduleKind::Cron;
        task.schedule = std::move(fields->schedule);
        task.command = std::move(*command);
        task.user = std::move(fields->user);
        task.active = enabled;
        task.enabled = enabled;
        task.source = source;
        entries.push_back(std::move(entry));
    }
    return left_out;
}

}  // namespace quorvane::schedules
