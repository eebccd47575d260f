// SPDX-License-Identifier: MIT
// Running sercat from the tests, and what its tests share.
#ifndef CSERIALPORT_TESTS_SERCAT_H
#define CSERIALPORT_TESTS_SERCAT_H

#include "common/Pty.h"

#include "common/Clock.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

// sercat's command line with these arguments. SERCAT_EMULATOR in the environment (a
// |-separated list) goes first: on an emulated board the programs run as they are, and
// a test can be pointed at another sercat with it.
std::vector<std::string> sercat(std::initializer_list<std::string> args);

// argv (sercat's command line, as sercat() made it) with `library` preloaded into sercat
// (into the emulated program under qemu-user, not into qemu) and `environment` set. A
// sanitizer's runtime is told not to insist on coming first.
std::vector<std::string> withPreload(std::vector<std::string> argv, const std::string& library,
                                     std::initializer_list<std::string> environment);

// Every byte value, `rounds` times.
std::string allBytes(int rounds);

// Bytes that tell a shift or a loss: a counter's text, over and over.
std::string numberedBytes(std::size_t size);

constexpr double kExitBound = 30.0;
using common::Clock;
using common::Pty;
using common::secondsSince;

// What the master of a pty gets, until it holds `text` or `seconds` passed.
std::string readUntil(Pty& pty, const std::string& text, double seconds);

// A scratch directory, reached by the library as "/dev/../<path>" (names outside /dev
// are taken as names in it).
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::string ViaDev(const std::string& name) const { return "/dev/.." + Path(name); }

private:
    std::string m_path;
};

std::string fileText(const std::string& path);

#endif // CSERIALPORT_TESTS_SERCAT_H
