#include "daemon/pairing_console.hpp"

#include "core/base/ascii.hpp"
#include "core/base/blocking.hpp"
#include "core/base/error.hpp"
#include "core/base/unicode.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace quorvane::daemon {

bool is_yes_answer(std::string_view line) noexcept {
    const std::string answer = base::to_ascii_lower(base::trim_unicode_whitespace(line));
    return answer == "j" || answer == "y" || answer == "ja" || answer == "yes";
}

namespace {

// Byte by byte, so that nothing after the line is taken from the input.
ProcessResult<bool> read_answer_line() {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ProcessError(Cause::os_errno(errno).message());
        }
        if (n == 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    if (!base::is_valid_utf8(line)) return ProcessError("stream did not contain valid UTF-8");
    return is_yes_answer(line);
}

}  // namespace

boost::asio::awaitable<ProcessResult<bool>> read_pairing_answer(boost::asio::thread_pool& pool) {
    co_return co_await base::on_pool(pool, read_answer_line);
}

ProcessResult<> check_state_directory_owner(const std::filesystem::path& state_directory) {
    struct stat st {};
    if (::stat(state_directory.c_str(), &st) != 0) return {};
    if (st.st_uid != ::geteuid()) {
        return ProcessError(fmt::format(
            "state directory {} belongs to another account; run this command as the account of "
            "the agent service (for example: sudo -u quorvane-agent quorvane-linux-agent pair)",
            display_path(state_directory)));
    }
    return {};
}

namespace {

// Symbols whose glyph is empty by design though Unicode gives them an ordinary category (So,
// Mn) and no property that says so: the Braille cell without dots, the notehead drawn without ink
// that holds a note's place, and the filler that only marks an unfinished Khitan cluster.
bool is_blank_symbol(UChar32 c) {
    return c == 0x2800 || c == 0x1D159 || c == 0x16FE4;
}

// What would change what the operator reads without being seen as itself: a character that
// shows nothing or only a blank (a default-ignorable one such as U+034F or the Hangul fillers,
// any white space but the plain space, a blank symbol), a direction or format control, a line or
// paragraph separator, a private-use or unassigned code point (a terminal draws whatever its font
// puts there, often nothing; a character newer than this ICU's Unicode counts as unassigned), and
// the backslash, so that no escape can be spelt in a name.
bool shown_as_escape(UChar32 c) {
    const auto category = u_charType(c);
    return c == '\\' || is_blank_symbol(c) || category == U_FORMAT_CHAR ||
           category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
           category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           (c != ' ' && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

}  // namespace

std::string console_client_name(std::string_view name) {
    // Bytes that are not UTF-8 become U+FFFD here.
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    std::string shown;
    shown.reserve(name.size());
    for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        const UChar32 c = text.char32At(at);
        if (shown_as_escape(c)) {
            shown += fmt::format("\\u{{{:X}}}", c);
        } else {
            icu::UnicodeString(c).toUTF8String(shown);
        }
    }
    return shown;
}

std::string console_certificate_fingerprint(const std::filesystem::path& state_directory) {
    auto pem = identity::read_state_file(state_directory / identity::kTlsCertificateFileName,
                                         identity::kMaxTlsFileBytes);
    if (!pem) return "nicht lesbar";
    auto fingerprint = identity::certificate_fingerprint(*pem);
    if (!fingerprint) return "nicht lesbar";
    return std::move(*fingerprint);
}

}  // namespace quorvane::daemon
