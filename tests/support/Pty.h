// SPDX-License-Identifier: MIT
// A pseudo-terminal pair: a real tty whose slave the library opens and whose master
// plays the device. Closing the master makes the device dead: the slave then reads as
// end-of-file.
#ifndef CSERIALPORT_TESTS_PTY_H
#define CSERIALPORT_TESTS_PTY_H

#include <chrono>
#include <string>

class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return m_slave; }
    int Master() const { return m_master; }

    // Everything into the master, retrying short writes.
    void Send(const std::string& bytes);
    // What the port wrote, until `want` bytes came or `limit` passed.
    std::string Receive(std::size_t want, std::chrono::milliseconds limit);
    void CloseMaster();

private:
    std::string m_slave; // before m_master, which is opened with it
    int m_master;
};

#endif // CSERIALPORT_TESTS_PTY_H
