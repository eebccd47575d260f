// SPDX-License-Identifier: MIT
// A test fixture for sercat on a terminal: its standard input and output are the slave
// of a second pty (the console), beside the pty that plays the device.
#ifndef CSERIALPORT_TESTS_SERCATTERMINAL_H
#define CSERIALPORT_TESTS_SERCATTERMINAL_H

#include "common/Pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using common::Pty;

// Standard input and output on a terminal (the slave of a second pty).
class TerminalSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_terminal = open(m_console.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_terminal, 0);
        ASSERT_EQ(tcgetattr(m_terminal, &m_before), 0);
        ASSERT_NE(m_before.c_lflag & ICANON, 0u);
    }
    void TearDown() override { close(m_terminal); }

    bool terminalRestored()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && now.c_lflag == m_before.c_lflag && now.c_iflag == m_before.c_iflag &&
               now.c_oflag == m_before.c_oflag;
    }
    bool terminalRaw()
    {
        struct termios now;
        return tcgetattr(m_terminal, &now) == 0 && (now.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    }

    Pty m_device, m_console;
    int m_terminal = -1;
    struct termios m_before;
};

#endif // CSERIALPORT_TESTS_SERCATTERMINAL_H
