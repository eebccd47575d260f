// SPDX-License-Identifier: MIT
#include "Sercat.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

// Builds the command lines the sercat tests run, makes the bytes they send, and collects what
// comes back from a pty or a file. sercat() lays out an optional emulator, the program and its
// arguments; withPreload() puts env and its settings before that list. readUntil() polls a pty's
// master up to a deadline, and ScratchDir keeps a temporary directory for as long as the object
// lives.
std::vector<std::string> sercat(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv;
    // The environment wins over the built-in value even when it is empty, which means no emulator.
    // Empty parts are dropped: "a||b" gives a and b.
    const char* fromEnvironment = std::getenv("SERCAT_EMULATOR");
    std::stringstream emulator(fromEnvironment != nullptr ? fromEnvironment : SERCAT_EMULATOR);
    for (std::string part; std::getline(emulator, part, '|');)
        if (!part.empty())
            argv.push_back(part);
    argv.push_back(SERCAT_PATH);
    argv.insert(argv.end(), args);
    return argv;
}

std::vector<std::string> withPreload(std::vector<std::string> argv, const std::string& library,
                                     std::initializer_list<std::string> environment)
{
    // Must be looked at before the insertion below, which makes "env" the first element.
    const bool emulated = argv[0] != SERCAT_PATH;
    const std::string preload = "LD_PRELOAD=" + library;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Keeps the caller's options and joins with a colon only if there are some: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    std::vector<std::string> front = {"env", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                                 (asan != nullptr && *asan != '\0' ? ":" : "") +
                                                 "verify_asan_link_order=0"};
    front.insert(front.end(), environment);
    front.push_back(emulated ? "QEMU_SET_ENV=" + preload : preload);
    argv.insert(argv.begin(), front.begin(), front.end());
    return argv;
}

std::string allBytes(int rounds)
{
    std::string bytes;
    for (int r = 0; r < rounds; ++r)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    return bytes;
}

std::string numberedBytes(std::size_t size)
{
    std::string bytes;
    // The last number may overshoot, so the text is cut to length: size 5 gives "0 1 2".
    for (unsigned long i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i) + (i % 16 == 15 ? "\n" : " ");
    bytes.resize(size);
    return bytes;
}

// Searches all that came so far, so a text split between two reads is still found. On timeout the
// caller gets the partial input.
std::string readUntil(Pty& pty, const std::string& text, double seconds)
{
    std::string got;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (got.find(text) == std::string::npos && Clock::now() < end)
    {
        struct pollfd wait = {pty.Master(), POLLIN, 0};
        if (poll(&wait, 1, 50) == 1)
        {
            char chunk[512];
            const ssize_t n = read(pty.Master(), chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

ScratchDir::ScratchDir()
{
    char name[] = "/tmp/sercat-test-XXXXXX";
    m_path = mkdtemp(name);
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
