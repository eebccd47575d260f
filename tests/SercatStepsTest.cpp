// SPDX-License-Identifier: MIT
// A script's steps in-process: what a script file's lines become or why one is refused,
// the escapes both ways, what a pattern matches in bytes that are still coming, and the
// run's rules (the first match wins, an echo before the next byte, the receiver's start
// handed to a transfer). sercat running scripts on a pty: SercatScriptTest.cpp.
#include "io/Watch.h"
#include "script/Escapes.h"
#include "script/Parser.h"
#include "script/Pattern.h"
#include "script/Run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sercat::script;

namespace
{

// What a run does to the port, recorded.
class FakeHost : public CScriptHost
{
public:
    void Send(const std::string& bytes) override { sent += bytes; }
    std::size_t Unsent() const override { return 0; }
    bool LineStep(eStepKind, std::string& said) override
    {
        said = "done";
        return true;
    }
    bool Transfer(const CStep& step, int startByte, std::string&, std::string&) override
    {
        transfers.push_back(step.name + " " + std::to_string(startByte));
        return true;
    }
    void Say(const std::string& text) override { said += text + "\n"; }

    std::string sent, said;
    std::vector<std::string> transfers;
};

std::vector<CStep> parsed(const std::string& text)
{
    std::vector<CStep> steps;
    std::string error;
    EXPECT_TRUE(ParseScript(text, "t.script", steps, error)) << error;
    return steps;
}

// Advances until the run ends or `seconds` pass; its status, -1 when it had not ended.
int runFor(CScriptRun& run, double seconds)
{
    for (int waited = 0; waited < seconds * 1000; waited += 5)
    {
        run.Advance();
        if (run.Ended())
            return run.Status();
        usleep(5000);
    }
    return -1;
}

} // namespace

TEST(SercatSteps, lines_become_steps_or_are_refused_with_their_line_and_reason)
{
    char file[] = "/tmp/sercat-script-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string image = file;
    const std::vector<CStep> steps = parsed("# a comment\n"
                                            "expect \"=> \"\n"
                                            "  send ls -l\\r   # the rest is a comment\n"
                                            "send \"a # b\"\n"
                                            "send-echoed \\x41\\e\n"
                                            "timeout 2.5\n"
                                            "expect-re [0-9]+\\.[0-9]\\r\\n\n"
                                            "ymodem " +
                                            image + " \"" + image +
                                            "\"\r\n" // CR LF: a file from another system
                                            "break\n"
                                            "exit 3\n");
    ASSERT_EQ(steps.size(), 9u);
    EXPECT_EQ(steps[0].bytes, "=> ");
    EXPECT_EQ(steps[0].origin, "t.script:2");
    EXPECT_EQ(steps[1].bytes, "ls -l\r");
    EXPECT_EQ(steps[2].bytes, "a # b");
    EXPECT_EQ(steps[3].bytes, "A\x1b");
    EXPECT_EQ(steps[4].number, 2500);
    EXPECT_EQ(steps[5].bytes, "[0-9]+\\.[0-9]\r\n") << "the expression's own escapes stay";
    EXPECT_EQ(steps[6].files, (std::vector<std::string>{image, image}));
    EXPECT_EQ(steps[7].kind, eStepBreak);
    EXPECT_EQ(steps[8].number, 3);

    const struct
    {
        std::string line;
        std::string error;
    } refused[] = {
        {"frobnicate 3", "unknown step 'frobnicate'"},
        {"send \"abc", "the quote is not closed"},
        {"send a\\q", "unknown escape \\q"},
        {"send \\x4", "\\x takes two hex digits"},
        {"send a\\", "a lone \\ at the end"},
        {"send \"a\" \"b\"", "one text: quote it whole"},
        {"expect", "expect needs a text"},
        {"expect-re a[", "bad regular expression"},
        {"sleep -1", "sleep takes milliseconds"},
        {"timeout 0", "timeout takes seconds"},
        {"exit 256", "exit takes a status from 0 to 255"},
        {"break now", "break takes nothing"},
        {"xmodem", "xmodem takes one file"},
        {"xmodem " + image + " " + image, "xmodem takes one file"},
        {"ymodem /nonexistent/image.bin", "/nonexistent/image.bin: No such file or directory"},
        {"receive-ymodem " + image, image + ": no directory"},
    };
    for (const auto& c : refused)
    {
        std::vector<CStep> none;
        std::string error;
        EXPECT_FALSE(ParseScript("# first\nexpect ok\n" + c.line + "\nsend never\n", "t.script", none, error))
            << c.line;
        EXPECT_EQ(error.rfind("t.script:3: " + c.error, 0), 0u) << error;
    }
    std::vector<CStep> none;
    std::string error;
    EXPECT_FALSE(ReadScript("/nonexistent/boot.script", none, error));
    EXPECT_EQ(error, "cannot read the script /nonexistent/boot.script: No such file or directory");
    EXPECT_FALSE(ParseStep("send", "a\\q", {}, 4, none, error));
    EXPECT_EQ(error, "step 4 (--send): unknown escape \\q (use \\r \\n \\t \\e \\\\ \\\" \\@ or \\xNN)");
    std::remove(file);
}

// Values are known before the device opens: a reference to one that nothing sets by
// then is refused with its line, as a malformed reference is; U-Boot's and the shell's
// ${...} stay text.
TEST(SercatSteps, references_to_values_are_checked_before_the_script_runs)
{
    const struct
    {
        std::string script;
        std::string error; // empty: accepted
    } cases[] = {
        {"send \"crc32 ${fileaddr} ${filesize}\\r\"\nexpect \\@{x}\n", ""},
        {"send @{image}\n", ""}, // given by --set
        {"expect-re \"==> ([0-9a-f]{8})\"\ncapture crc\nexpect @{crc}\n", ""},
        {"set a one\nset b \"@{a} two\"\nsend @{b}\n", ""},
        {"expect \"==> @{image:crc32}\"\nymodem @{image}\nsend @{image:size}@{image:hexsize}\n", ""},
        {"expect ok\nsend @{later}\nset later x\n", "t.script:2: no value later (--set later=VALUE"},
        {"send @{image:md5}\n", "t.script:1: @{image:md5}: a file's values are :size, :hexsize and :crc32"},
        {"send \"a @{image\"\n", "t.script:1: @{ is not closed"},
        {"send @{1x}\n", "t.script:1: @{1x}: not a value's name"},
        {"capture crc\n", "t.script:1: capture takes the groups of an expect-re before it"},
        {"expect-re \"==> ([0-9a-f]{8})\"\ncapture a b\n", "t.script:2: 2 names for the 1 groups of t.script:1's"},
        {"set 9 x\n", "t.script:1: set takes a value's name"},
        {"expect-re \"@{image}[\"\n", "t.script:1: bad regular expression"},
        {"ymodem @{nothing}\n", "t.script:1: no value nothing"},
    };
    for (const auto& c : cases)
    {
        std::vector<CStep> steps;
        std::string error;
        const bool ok = ParseScript(c.script, "t.script", steps, error) && CheckValues(steps, {{"image", "x"}}, error);
        EXPECT_EQ(ok, c.error.empty()) << c.script << ": " << error;
        if (!c.error.empty())
        {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.script << ": " << error;
        }
    }
}

// What a step refers to is made when it begins, from the values then: --set's as they
// are, a set step's text, an expect-re's groups, a file's size and CRC-32 as U-Boot
// prints them; in an expression a value matches itself.
TEST(SercatSteps, values_are_expanded_as_each_step_begins)
{
    char file[] = "/tmp/sercat-script-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "123456789", 9), 9); // the CRC-32 check value: cbf43926
    close(fd);
    const struct
    {
        const char* what;
        std::string script;
        std::string came;
        std::string sent;
        int status;
    } cases[] = {
        {"given", "send \"load @{addr}\\r\"\n", "", "load 0x80100000\r", 0},
        {"set", "set cmd \"crc32 @{addr} ${filesize}\"\nsend @{cmd}\\r\n", "", "crc32 0x80100000 ${filesize}\r", 0},
        {"captured", "expect-re \"size ([0-9]+) at (0x[0-9a-f]+)\"\ncapture size,at\nsend \"@{at}+@{size}\"\n",
         "size 42 at 0x8000\r\n", "0x8000+42", 0},
        {"a file's values", "send \"@{image:size} @{image:hexsize} @{image:crc32}\"\n", "", "9 9 cbf43926", 0},
        {"the crc expected", "timeout 0.5\nexpect \"==> @{image:crc32}\"\nsend ok\n", "crc ==> cbf43926\r\n", "ok", 0},
        {"a value matches itself", "expect-re \"^@{dots}$\"\nsend ok\n", "a.b\n...\n", "ok", 0},
        {"a value is no expression", "timeout 0.3\nexpect-re \"^@{dots}$\"\nsend ok\n", "abc\n", "", 7},
        {"an escaped @", "send \\@{addr}\n", "", "@{addr}", 0},
        {"a file that is gone", "send @{gone:crc32}\n", "", "", 7},
    };
    for (const auto& c : cases)
    {
        sercat::CWatch watch;
        FakeHost host;
        std::vector<CStep> steps = parsed(c.script);
        const CValues given = {{"addr", "0x80100000"}, {"image", file}, {"dots", "..."}, {"gone", "/nonexistent/x"}};
        std::string error;
        ASSERT_TRUE(CheckValues(steps, given, error)) << c.what << ": " << error;
        CScriptRun run(steps, watch, host, false, given);
        watch.Put(c.came.data(), c.came.size());
        EXPECT_EQ(runFor(run, 5), c.status) << c.what << ": " << host.said;
        EXPECT_EQ(host.sent, c.sent) << c.what;
    }
    std::remove(file);
}

// Nothing of what the device sent reaches the user's terminal as a control byte.
TEST(SercatSteps, shown_bytes_are_escaped_text)
{
    EXPECT_EQ(Shown(std::string("\x1b[2Jok\r\n\t\"\\\x9b\x7f\0", 14)), "\\x1b[2Jok\\r\\n\\t\\\"\\\\\\x9b\\x7f\\x00");
}

TEST(SercatSteps, patterns_match_whole_lines_and_bytes_as_they_came)
{
    std::string error;
    const struct
    {
        const char* what;
        std::string pattern;
        bool regex;
        std::string data;
        bool atLineStart;
        bool found;
    } cases[] = {
        {"$ before a line feed", "login: $", true, "login: \r\n", true, false}, // CR before the LF
        {"$ at a line's end", "ok$", true, "ok\n", true, true},
        {"$ not where the bytes stop", "ok$", true, "ok", true, false},
        {"^ at a line's start", "^=> ", true, "x\n=> ", false, true},
        {"^ not mid-line", "^=> ", true, "x=> ", true, false},
        {"^ at the start of a line", "^=> ", true, "=> ", true, true},
        {"^ not after a match mid-line", "^=> ", true, "=> ", false, false},
        {". not over a line feed", "a.b", true, "a\nb", true, false},
        {"bytes after a NUL", "ab", true, std::string("\0ab", 3), true, true},
        {"a text with a NUL", std::string("a\0b", 3), false, std::string("xa\0b", 4), true, true},
    };
    for (const auto& c : cases)
    {
        const CPattern pattern = c.regex ? CPattern(c.pattern, error) : CPattern::Text(c.pattern);
        ASSERT_TRUE(pattern.Valid()) << c.what << ": " << error;
        EXPECT_EQ(pattern.Find(c.data, c.atLineStart).found, c.found) << c.what;
    }
}

// The first match wins, and where a failure text and the expected one start alike, the
// expected one; a match takes what came up to its end, so the same bytes do not match
// twice.
TEST(SercatSteps, the_first_match_wins_and_takes_what_came_up_to_it)
{
    const struct
    {
        const char* what;
        std::string script;
        std::string came;
        int status;
        std::string said;
    } cases[] = {
        {"the expected crc", "fail-on-re \"==> [0-9a-f]{8}\"\nexpect \"==> 1a2b3c4d\"\n", "crc ==> 1a2b3c4d\r\n", 0,
         ""},
        {"another crc", "fail-on-re \"==> [0-9a-f]{8}\"\nexpect \"==> 1a2b3c4d\"\n", "crc ==> deadbeef\r\n", 7,
         "t.script:2: expect \"==> 1a2b3c4d\": fail-on-re \"==> [0-9a-f]{8}\" (t.script:1) came after"},
        {"a failure text after the match", "fail-on Error\nexpect ok\n", "ok Error", 0, ""},
        {"fail-on-none", "fail-on Error\nfail-on-none\nexpect ok\n", "Error ok", 0, ""},
        {"one byte, one match", "timeout 0.3\nexpect x\nexpect x\n", "x", 7,
         "t.script:3: expect \"x\": no match in 0.3 s; nothing came since the last match"},
        {"exit", "expect x\nexit 4\nexpect never\n", "x", 4, ""},
        // 3 MiB while nobody looked: the newest MiB is kept, the prompt at its end with it.
        {"a flood before the prompt", "expect \"=> \"\n", std::string(3u << 20, 'x') + "=> ", 0, ""},
    };
    for (const auto& c : cases)
    {
        sercat::CWatch watch;
        FakeHost host;
        CScriptRun run(parsed(c.script), watch, host, false);
        watch.Put(c.came.data(), c.came.size());
        EXPECT_EQ(runFor(run, 5), c.status) << c.what;
        EXPECT_EQ(host.said.substr(0, c.said.size()), c.said) << c.what;
    }
}

TEST(SercatSteps, send_echoed_sends_each_byte_after_the_echo_of_the_one_before)
{
    sercat::CWatch watch;
    FakeHost host;
    CScriptRun run(parsed("send-echoed abc\nexpect done\n"), watch, host, false);
    run.Advance();
    EXPECT_EQ(host.sent, "a");
    watch.Put("x", 1); // no echo
    run.Advance();
    EXPECT_EQ(host.sent, "a");
    watch.Put("a", 1);
    run.Advance();
    EXPECT_EQ(host.sent, "ab");
    watch.Put("bc", 2); // a "c" that came before the c was sent is no echo of it
    run.Advance();
    EXPECT_EQ(host.sent, "abc");
    watch.Put("cdone", 5);
    EXPECT_EQ(runFor(run, 5), 0);
}

// A sender is handed the start byte that came just before its step (U-Boot's first C,
// shown on the screen while the step before waited), not one from long before.
TEST(SercatSteps, a_sending_step_is_handed_the_receivers_start_that_came_just_before)
{
    char file[] = "/tmp/sercat-script-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    sercat::CWatch watch;
    FakeHost host;
    CScriptRun run(parsed(std::string("expect download\nymodem ") + file + "\nreceive-ymodem /tmp\n"), watch, host,
                   false);
    const std::string came = "## Ready for binary (ymodem) download\r\nC";
    watch.Put(came.data(), came.size());
    EXPECT_EQ(runFor(run, 5), 0);
    EXPECT_EQ(host.transfers, (std::vector<std::string>{"ymodem 67", "receive-ymodem -1"}));
    std::remove(file);
}
