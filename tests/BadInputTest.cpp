// SPDX-License-Identifier: MIT
// Whatever name a caller passes: no crash, nothing but the two fixed mknod texts ever
// reaches the shell, and the port ends in the state its log line names. Names under
// /dev are answered by the interposer, so no device of the host is touched.
#include "support/NamedCase.h"
#include "support/PortTest.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The case's types have a namespace of their own, not the file's anonymous one, since
// the test's fixture derives from them (a unity build joins this file to others).
namespace bad_input
{

enum class Expect
{
    NotOpened,  // both opens fail
    Refused,    // opened, but no character device: closed again
    RefusedName // a zero byte in the name: nothing is opened
};

struct NameCase
{
    const char* label;
    std::string name;
    std::string path;
    Expect expect;
    const char* redirect; // "dir" or "file": a real target for the path
};

NAMED_CASE(NameCase, label)

} // namespace bad_input

using bad_input::Expect;
using bad_input::NameCase;

namespace
{

std::string dev(const std::string& name)
{
    return "/dev/" + name;
}

std::vector<NameCase> nameCases()
{
    const std::string longName(4096, 'n');
    const std::string longer(5000, 'L');
    return {
        {"empty", "", "/dev/", Expect::NotOpened, nullptr},
        {"devAlone", "/dev/", "/dev//dev/", Expect::NotOpened, nullptr},
        {"relativeDev", "dev/x", "/dev/dev/x", Expect::NotOpened, nullptr},
        {"upperDev", "/DEV/x", "/dev//DEV/x", Expect::NotOpened, nullptr},
        {"long4096", longName, dev(longName), Expect::NotOpened, nullptr},
        {"long5000", longer, dev(longer), Expect::NotOpened, nullptr},
        {"spaces", "tty S 1", "/dev/tty S 1", Expect::NotOpened, nullptr},
        {"quotes", "tty'S\"1", "/dev/tty'S\"1", Expect::NotOpened, nullptr},
        {"semicolon", "ttyS4;reboot", "/dev/ttyS4;reboot", Expect::NotOpened, nullptr},
        {"substitution", "$(reboot)", "/dev/$(reboot)", Expect::NotOpened, nullptr},
        {"backticks", "`reboot`", "/dev/`reboot`", Expect::NotOpened, nullptr},
        {"newline", "ttyS5\nreboot", "/dev/ttyS5\nreboot", Expect::NotOpened, nullptr},
        {"embeddedZero", std::string("tty\0S5", 6), "", Expect::RefusedName, nullptr},
        {"missing", "no-such-node", "/dev/no-such-node", Expect::NotOpened, nullptr},
        {"directory", "a-directory", "/dev/a-directory", Expect::NotOpened, "dir"},
        {"regularFile", "a-file", "/dev/a-file", Expect::Refused, "file"},
    };
}

} // namespace

class BadInputName : public PortTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(BadInputName, ends_in_a_named_state_and_never_reaches_the_shell)
{
    const NameCase& c = GetParam();
    char scratch[] = "/tmp/cserialport-badname-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = std::string(scratch) + "/dir";
    const std::string file = std::string(scratch) + "/file";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    if (c.redirect != nullptr)
        fake::RedirectOpen(c.path, std::string(c.redirect) == "dir" ? dir : file);
    else if (!c.path.empty())
        fake::FailOpen(c.path, 2);

    {
        CSerialPort port(c.name, 9600, e8N1, false);
        EXPECT_FALSE(port.m_bOpen);
        EXPECT_EQ(port.m_fd, -1);
        if (c.expect == Expect::RefusedName)
        {
            EXPECT_TRUE(fake::OpenedPaths().empty());
            EXPECT_EQ(LinesOf("CSerialPort::CSerialPort open %s refused: the name holds a zero byte").size(), 1u);
        }
        else
        {
            EXPECT_EQ(fake::OpenedPaths().at(0), c.path);
        }
        if (c.expect == Expect::NotOpened)
        {
            EXPECT_EQ(LinesOf("CSerialPort::CSerialPort open %s failed %p %d").size(), 1u);
            auto twice = LinesOf("CSerialPort::CSerialPort open %s failed twice %p %d");
            ASSERT_EQ(twice.size(), 1u);
            EXPECT_EQ(twice[0].level, 1);
        }
        else if (c.expect == Expect::Refused)
        {
            auto refused = LinesOf("CSerialPort::CSerialPort open %s refused: not a character device");
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(refused[0].level, 1);
        }
        EXPECT_TRUE(fake::SystemCommands().empty());
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
    rmdir(scratch);
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadInputName, ::testing::ValuesIn(nameCases()), CaseName<NameCase>);
