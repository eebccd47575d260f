// SPDX-License-Identifier: MIT
// The process-wide logger is created on first use, once, and initialised once after it
// is stored, also when many threads need it at the same moment. This executable starts with no logger at all.
#include "support/Interpose.h"

#include "cserialport/SerialPort.h"
#include "kest/Logger.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

TEST(LoggerOnce, threads_that_find_no_logger_at_the_same_moment_create_one_between_them)
{
    ASSERT_EQ(Kest::LoggerWrapper::m_pLogger, nullptr);
    const std::string missing = "/dev/cserialport-test-missing";
    fake::FailOpen(missing, 1000); // never reaches the real open

    constexpr int kThreads = 16;
    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == kThreads)
                    go.notify_all();
                else
                    go.wait(lock, [&] { return waiting == kThreads; });
            }
            CSerialPort port(missing, 9600, e8N1, false); // logs from its first step
            EXPECT_FALSE(port.m_bOpen);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_NE(Kest::LoggerWrapper::m_pLogger, nullptr);
    EXPECT_EQ(fake::LoggerConstructions(), 1);
    // Created, stored, then initialised, once: no thread sees a logger before its Init.
    EXPECT_EQ(fake::LoggerEvents(), (std::vector<std::string>{"create", "init stored"}));
}
