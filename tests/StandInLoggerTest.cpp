// SPDX-License-Identifier: MIT
// The stand-in for the device's logging library.
#include "support/Forked.h"

#include "kest/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
// Runs body with standard error open on a scratch file, or closed at Init() and then given
// to that file as the next descriptor opened (as a port would take it), and answers what
// reached the file.
std::string writtenWith(bool closedAtInit)
{
    char scratch[] = "/tmp/cserialport-logger-XXXXXX";
    const int made = mkstemp(scratch);
    if (made < 0)
        return "no scratch file";
    close(made);
    const ForkedResult result = RunForked(
        [&] {
            Kest::Logger logger("standin");
            close(STDERR_FILENO);
            if (!closedAtInit && open(scratch, O_WRONLY) != STDERR_FILENO)
                return std::string("could not open the scratch file as descriptor 2");
            logger.Init();
            if (closedAtInit && open(scratch, O_WRONLY) != STDERR_FILENO)
                return std::string("could not open the scratch file as descriptor 2");
            logger.Log(1, "CSerialPort::CSerialPort open %s failed twice", "/dev/ttyUSB0");
            return std::string();
        },
        20);
    std::string text;
    if (FILE* file = std::fopen(scratch, "rb"))
    {
        char chunk[256];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::fclose(file);
    }
    unlink(scratch);
    if (result.status != 0 || !result.output.empty())
        return "the child failed: " + result.output;
    return text;
}
} // namespace

TEST(StandInLogger, writes_failures_to_standard_error)
{
    EXPECT_EQ(writtenWith(false), "standin 1: CSerialPort::CSerialPort open /dev/ttyUSB0 failed twice\n");
}

// A program that closed its standard error may have given descriptor 2 to a serial port
// since: the lines would go out on the line.
TEST(StandInLogger, writes_nothing_when_standard_error_was_closed_at_init)
{
    EXPECT_EQ(writtenWith(true), "");
}
