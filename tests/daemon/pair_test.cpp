// The console side of pairing, driven as an operator would: the built binary with its standard
// input and output on pipes, and this test playing the daemon through the control files.
#include "core/identity/tls_identity.hpp"
#include "core/pairing/control_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "agent_process.hpp"
#include "daemon/pairing_console.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Runs `pair` or `pair-on-install` over a state directory of its own with `answer` on standard
// input, while `daemon` plays the other side in a thread.
Finished run_pair(const TempDir& dir, const std::string& subcommand, const std::string& answer,
                  const std::function<void()>& daemon) {
    return run_console(write_agent_config(dir.path()), subcommand, answer, daemon);
}

// The prompt and the result carry this same id, as both belong to one pairing. parse() is
// dereferenced unchecked, so the text must stay a valid UUID.
const base::Uuid kPairing = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");

// The daemon's side: a prompt after the window opens, then a result after an approval.
std::function<void()> daemon_side(const TempDir& dir, std::vector<std::string> capabilities,
                                  bool answer_expected, std::string client_name = "iPad Küche") {
    // The directory is captured by reference and must outlive the returned function; the other
    // values are copied, because they are parameters that end with this call.
    return [&dir, capabilities, answer_expected, client_name] {
        const auto state = dir / "state";
        // The prompt may only follow once the console has opened the window. A failed ASSERT_
        // leaves just this function, not the test that started it.
        ASSERT_TRUE(wait_for_file(state / "pairing-window.json"));
        ASSERT_TRUE(pairing::write_prompt(
            state, {kPairing, client_name, "004711", capabilities, base::DateTime::now()}));
        ASSERT_TRUE(wait_for_file(state / "pairing-decision.json"));
        auto decision =
            pairing::read_control_file<pairing::PairingDecision>(state, "pairing-decision.json");
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->approved, answer_expected);
        // After a refusal no result is written, so the console has to finish without waiting for
        // one.
        if (decision->approved) {
            ASSERT_TRUE(pairing::write_result(state, kPairing, true, "Kopplung abgeschlossen"));
        }
    };
}

// The agent's certificate pair in the state directory, as the daemon makes it at its first start;
// the fingerprint it advertises.
std::string make_agent_certificate(const TempDir& dir) {
    // A function that returns a value cannot use ASSERT_, so a failure is recorded here and gives
    // an empty fingerprint, which the caller's check of its length also catches.
    auto tls = identity::load_or_create_tls_identity(dir / "state", "agent.example");
    EXPECT_TRUE(tls) << tls.error().message();
    return tls ? tls->certificate_sha256 : std::string();
}

TEST(PairConsole, ApprovalPrintsTheDialogueByteForByte) {
    TempDir dir;
    const std::string fingerprint = make_agent_certificate(dir);
    // A SHA-256 digest has 32 bytes, and Base64 writes them as 11 groups of 4 characters, 44 in
    // all with the padding. Checking this first keeps an empty fingerprint out of the expected
    // text below.
    ASSERT_EQ(fingerprint.size(), 44U);
    // The blanks around the answer and its capitals must not matter. The client name holds a
    // right-to-left override, which would otherwise reorder the line on the operator's terminal.
    auto d = run_pair(dir, "pair", "  JA \n",
                      daemon_side(dir, {"files.read", "terminal.root"}, true,
                                  "iPad K\u00FCche \u202Eehc\u00FCK"));
    EXPECT_EQ(d.status, 0) << d.err;
    // The question ends without a line break and input from a pipe is not echoed, so the result
    // follows on the same line. The ACHTUNG line appears because "terminal.root" is among the
    // capabilities.
    EXPECT_EQ(d.out,
              "Kopplungsfenster für fünf Minuten geöffnet.\n"
              "Wähle diesen Linux-Agent jetzt in QUORVANE aus …\n"
              "\n"
              "Client: iPad Küche \\u{202E}ehcüK\n"
              "Vergleichscode: 004711\n"
              "Zertifikat des Agenten (SHA-256): " +
                  fingerprint +
                  "\n"
                  "Berechtigungen: files.read, terminal.root\n"
                  "ACHTUNG: Dieser Client darf nach lokaler Gerätefreigabe Root-Terminals öffnen.\n"
                  "Stimmt derselbe Code auf dem iPad? [j/N] "
                  "Kopplung abgeschlossen\n");
}

// The console only reads the certificate: without a readable one the line says so, the prompt
// goes on, and no file is made in its place.
TEST(PairConsole, AMissingOrUnreadableCertificateIsShownAsSuch) {
    // file_left says whether anything may stand at the certificate's path after the run; it is
    // false only where nothing was there before.
    const struct {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        bool file_left;
    } cases[] = {
        {"no certificate", [](const TempDir&) {}, false},
        {"not a PEM text",
         [](const TempDir& dir) {
             // A real pair is made first and only the certificate is overwritten, so the key
             // beside it is still in place and the bad text is all that differs.
             make_agent_certificate(dir);
             write_file(dir / "state" / "tls-certificate.pem", "not a certificate\n");
         },
         true},
        {"a link to the daemon's certificate",
         [](const TempDir& dir) {
             make_agent_certificate(dir);
             // The certificate itself stays valid and is only moved, so the link is the one reason
             // left for showing it as not readable.
             std::filesystem::rename(dir / "state" / "tls-certificate.pem", dir / "elsewhere.pem");
             std::filesystem::create_symlink(dir / "elsewhere.pem",
                                             dir / "state" / "tls-certificate.pem");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        auto d = run_pair(dir, "pair", "j\n", daemon_side(dir, {"files.read"}, true));
        EXPECT_EQ(d.status, 0) << d.err;
        // The three lines are searched as one piece: the notice must stand between the code and
        // the capabilities, which also proves that the dialogue goes on after it.
        EXPECT_NE(d.out.find("Vergleichscode: 004711\n"
                             "Zertifikat des Agenten (SHA-256): nicht lesbar\n"
                             "Berechtigungen: files.read\n"),
                  std::string::npos)
            << d.out;
        // symlink_status() looks at the link itself and does not follow it, so the link counts as
        // present whatever its target is.
        EXPECT_EQ(std::filesystem::exists(
                      std::filesystem::symlink_status(dir / "state" / "tls-certificate.pem")),
                  c.file_left);
    }
}

TEST(PairConsole, RefusalWritesTheDecisionAndFails) {
    TempDir dir;
    // The empty answer closes standard input without a line, which must count as a refusal. The
    // daemon's side checks that the decision written says so.
    auto d = run_pair(dir, "pair", "", daemon_side(dir, {}, false));
    EXPECT_EQ(d.status, 1);
    // Without capabilities the line stays empty after its label, and no warning about root
    // terminals comes before the question.
    EXPECT_TRUE(d.out.ends_with("Berechtigungen: \nStimmt derselbe Code auf dem iPad? [j/N] "))
        << d.out;
    EXPECT_EQ(d.err, "Error: Kopplung wurde lokal abgelehnt\n");
}

TEST(PairConsole, PairOnInstallApprovesUnattendedAndSkipsWhenPaired) {
    TempDir dir;
    // The input is as empty as in the refusal above, but this subcommand asks nothing and approves
    // by itself, which the daemon's side expects.
    auto d = run_pair(dir, "pair-on-install", "", daemon_side(dir, {"files.read"}, true));
    EXPECT_EQ(d.status, 0) << d.err;
    // Standard output stays empty; the progress messages are looked for on standard error.
    EXPECT_EQ(d.out, "");
    EXPECT_NE(d.err.find("first-install pairing window opened for five minutes"),
              std::string::npos);
    EXPECT_NE(d.err.find("first-install pairing completed"), std::string::npos);

    // A second directory is used because the first run has opened a window in its own, and the
    // last check needs a state directory in which none was opened.
    TempDir paired;
    std::filesystem::create_directories(paired / "state");
    std::filesystem::permissions(paired / "state", std::filesystem::perms::owner_all);
    write_file(paired / "state" / "credentials.json",
               R"([{"credential_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
               R"("workspace_system_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90",)"
               R"("client_name":"iPad","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
               R"("granted_capabilities":[],"created_at":"2026-12-15T10:00:00Z"}])");
    ::chmod((paired / "state" / "credentials.json").c_str(), 0600);
    // The daemon's side does nothing here: daemon_side() would wait for a window that must not
    // open when a credential exists.
    auto skipped = run_pair(paired, "pair-on-install", "", [] {});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("first-install pairing skipped because a credential already exists"),
              std::string::npos)
        << skipped.err;
    EXPECT_FALSE(std::filesystem::exists(paired / "state" / "pairing-window.json"));
}

TEST(PairConsole, PairOnInstallReportsAnUnreadablePrompt) {
    TempDir dir;
    auto d = run_pair(dir, "pair-on-install", "", [&dir] {
        ASSERT_TRUE(wait_for_file(dir / "state" / "pairing-window.json"));
        // Written directly, since write_prompt() would produce a complete prompt. The lone brace
        // is JSON cut short, and the console must end with an error instead of waiting on.
        write_file(dir / "state" / "pairing-prompt.json", "{");
    });
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("Error: failed to decode pairing control state"), std::string::npos)
        << d.err;
}

// Format characters (bidirectional controls, zero-width ones), line and paragraph separators,
// characters that show nothing or a blank, and the backslash are shown as escapes, so that
// neither they nor an escape spelt in the name change what the operator reads; every other
// character is shown as it is.
TEST(ConsoleClientName,
     EscapesFormatCharactersSeparatorsBlanksPrivateUseUnassignedAndTheBackslash) {
    const struct {
        const char* name;
        std::string in;
        std::string shown;
    } cases[] = {
        {"plain", "Annas iPad", "Annas iPad"},
        {"letters beyond ASCII", "iPad K\u00FCche \u4E2D", "iPad K\u00FCche \u4E2D"},
        {"a no-break space", "iPad\u00A0K\u00FCche", "iPad\\u{A0}K\u00FCche"},
        {"combining grapheme joiner", "Anna\u034Fs iPad", "Anna\\u{34F}s iPad"},
        {"Khmer inherent vowel", "Anna\u17B4s", "Anna\\u{17B4}s"},
        {"Mongolian variation selector", "Anna\u180Bs", "Anna\\u{180B}s"},
        {"emoji variation selector", "Anna\uFE0Fs", "Anna\\u{FE0F}s"},
        {"Hangul choseong filler", "Anna\u115Fs", "Anna\\u{115F}s"},
        {"Hangul jungseong filler", "Anna\u1160s", "Anna\\u{1160}s"},
        {"Hangul filler", "Anna\u3164s", "Anna\\u{3164}s"},
        {"halfwidth Hangul filler", "Anna\uFFA0s", "Anna\\u{FFA0}s"},
        {"blank Braille pattern", "Annas\u2800iPad", "Annas\\u{2800}iPad"},
        {"a Braille pattern with a dot", "Annas\u2801iPad", "Annas\u2801iPad"},
        {"null notehead", "Anna\U0001D159s", "Anna\\u{1D159}s"},
        {"a musical note", "Anna\U0001D15Fs", "Anna\U0001D15Fs"},
        {"Khitan small script filler", "Anna\U00016FE4s", "Anna\\u{16FE4}s"},
        {"a Khitan small script character", "Anna\U00018B00s", "Anna\U00018B00s"},
        {"private use", "Anna\uE000s", "Anna\\u{E000}s"},
        {"private use beyond the BMP", "Anna\U000F0000\U0010FFFDs", "Anna\\u{F0000}\\u{10FFFD}s"},
        {"unassigned", "Anna\u0378s", "Anna\\u{378}s"},
        {"a noncharacter", "Anna\uFFFFs", "Anna\\u{FFFF}s"},
        {"the blanks found among ordinary symbols, none dropped",
         "\U0001D159\u2800\U00016FE4\uE000\u0378 \u00DF",
         "\\u{1D159}\\u{2800}\\u{16FE4}\\u{E000}\\u{378} \u00DF"},
        {"ideographic space", "Annas\u3000iPad", "Annas\\u{3000}iPad"},
        {"a tab", "Annas\tiPad", "Annas\\u{9}iPad"},
        {"each blank of a row kept, none dropped", "\u034F\u3164\u3164 \u2800",
         "\\u{34F}\\u{3164}\\u{3164} \\u{2800}"},
        {"right-to-left override", "Annas \u202EdaPi", "Annas \\u{202E}daPi"},
        {"left-to-right isolate", "\u2066Anna", "\\u{2066}Anna"},
        {"zero width space", "An\u200Bna", "An\\u{200B}na"},
        {"byte order mark", "\uFEFFAnna", "\\u{FEFF}Anna"},
        {"line separator", "Anna\u2028iPad", "Anna\\u{2028}iPad"},
        {"paragraph separator", "Anna\u2029", "Anna\\u{2029}"},
        {"a backslash, so no escape can be spelt", "a\\u{202E}", "a\\u{5C}u{202E}"},
        {"all of them", "\u202E\u2066\u200B\uFEFF\u2028\\",
         "\\u{202E}\\u{2066}\\u{200B}\\u{FEFF}\\u{2028}\\u{5C}"},
        {"a format character beyond the BMP", "x\U000E0001\U0001F600", "x\\u{E0001}\U0001F600"},
        {"bytes that are not UTF-8", "A\xFFz", "A\uFFFDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is called directly, without a console process, so a failure here lies in
        // the escaping and not in the dialogue.
        EXPECT_EQ(daemon::console_client_name(c.in), c.shown);
    }
}

TEST(PairAnswer, AcceptsOnlyTheFourYesWords) {
    // The whole line has to be one of the words once blanks and case are set aside, so "  Yes \n"
    // counts while "yess" and "yes please" do not. An empty line and the end of input both mean
    // no, which makes refusal the default.
    const struct {
        const char* line;
        bool yes;
    } cases[] = {
        {"JA\n", true},    {"  Yes \n", true},      {"y", true},
        {"j\n", true},     {"n\n", false},          {"no\n", false},
        {"nein\n", false}, {"\n", false},           {"", false},
        {"yess\n", false}, {"yes please\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(daemon::is_yes_answer(c.line), c.yes);
    }
}

}  // namespace
}  // namespace quorvane::daemon_test
