// SPDX-License-Identifier: MIT
// The session's loop with sources of the test's own, on a real tty (a pty): a source's
// deadline wakes the loop, its descriptor's readiness reaches it, a transfer holds every
// source still, and a script step that is no transfer is refused, not run as one.
#include "base/ExitStatus.h"
#include "common/Pty.h"
#include "session/OpenDevice.h"
#include "session/Session.h"
#include "session/SessionPort.h"
#include "sources/Script.h"
#include "view/Views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sercat;

namespace
{

using Clock = std::chrono::steady_clock;

// A source whose wait and readiness the test sets, and which records when it was asked.
struct CFakeSource : CSource
{
    void Prepare(CWaits& waits) override
    {
        prepared.push_back(Clock::now());
        if (fd >= 0)
            slot = waits.Add(fd, POLLIN);
        waits.Within(deadlineMs);
        if (onPrepare)
            onPrepare(prepared.size());
    }
    void Ready(const CWaits& waits) override
    {
        if (fd >= 0 && waits.Events(slot) != 0)
            ++readied;
    }

    int deadlineMs = -1;
    int fd = -1;
    std::size_t slot = 0;
    int readied = 0;
    std::vector<Clock::time_point> prepared;
    std::function<void(std::size_t)> onPrepare;
};

class SercatLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        line.device = pty.SlavePath();
        int status = 0;
        port = OpenDevice(line, status);
        ASSERT_TRUE(port) << "status " << status;
        sessionPort.reset(new CSessionPort(port, line, CTransferSetup(), CPortUse(), view));
        session.reset(new CSession(CSessionSetup(), *sessionPort));
    }
    void TearDown() override
    {
        session.reset();
        sessionPort.reset();
    }

    common::Pty pty;
    CPortSetup line;
    std::unique_ptr<CDevice> port;
    CReceivedView view{CViewSetup(), false};
    std::unique_ptr<CSessionPort> sessionPort;
    std::unique_ptr<CSession> session;
};

} // namespace

TEST_F(SercatLoop, a_deadline_wakes_the_loop_and_a_ready_descriptor_reaches_its_source)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    CFakeSource source;
    source.deadlineMs = 40;
    source.fd = pipe[0];
    source.onPrepare = [&](std::size_t count) {
        if (count == 4)
        {
            ASSERT_EQ(::write(pipe[1], "x", 1), 1); // ready at once in this wait
        }
        if (count == 6)
            session->Loop().Quit();
    };
    session->Add(source);
    EXPECT_EQ(session->Run(), eExitOk);
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_EQ(source.prepared.size(), 6u);
    // Three waits of 40 ms each went by before the pipe was written.
    EXPECT_GE(source.prepared[3] - source.prepared[0], std::chrono::milliseconds(120));
    EXPECT_LT(source.prepared[3] - source.prepared[0], std::chrono::seconds(10));
    EXPECT_GE(source.readied, 1);
}

TEST_F(SercatLoop, a_transfer_holds_every_source_still)
{
    std::string made = ::testing::TempDir() + "sercat-loop-XXXXXX";
    char* name = &made[0];
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);
    // The far end cancels the transfer once it has begun, and again until it has ended
    // (a CAN the reader took before the transfer had the port would be lost to it).
    std::atomic<bool> begun{false}, done{false};
    std::thread farEnd([&] {
        while (!begun && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (!done)
        {
            pty.Send("\x18\x18\x18\x18");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    CFakeSource transfers, other;
    Clock::time_point began, ended;
    int status = -1;
    transfers.deadlineMs = 10;
    transfers.onPrepare = [&](std::size_t count) {
        if (count == 3)
        {
            CTransferRequest request;
            request.mode = eSendXmodem;
            request.files.push_back(name);
            began = Clock::now();
            begun = true;
            status = sessionPort->Transfer(request, nullptr);
            ended = Clock::now();
        }
        if (count == 6)
            session->Loop().Quit();
    };
    other.deadlineMs = 10;
    session->Add(transfers);
    session->Add(other);
    EXPECT_EQ(session->Run(), eExitOk);
    done = true;
    farEnd.join();
    ::unlink(name);
    EXPECT_EQ(status, eExitTransfer);                         // cancelled by the far end
    EXPECT_GE(ended - began, std::chrono::milliseconds(150)); // its first CAN came 200 ms in
    std::size_t during = 0, after = 0;
    for (const Clock::time_point& at : other.prepared)
    {
        during += at > began && at < ended ? 1 : 0;
        after += at >= ended ? 1 : 0;
    }
    EXPECT_EQ(during, 0u);
    EXPECT_GE(after, 1u);
}

namespace
{

// A port that records the transfers it is asked for.
struct CTransfersSeen : CPort
{
    explicit CTransfersSeen(const CPortSetup& setup) : line(setup) {}
    bool Connected() const override { return true; }
    bool TakesInput() const override { return true; }
    void Send(const std::string&) override {}
    void Feed(const std::string&) override {}
    std::size_t Unsent() const override { return 0; }
    int Transfer(CTransferRequest request, CTransferEnd*) override
    {
        modes.push_back(request.mode);
        return eExitOk;
    }
    CWatch& Received() override { return watch; }
    void AddWatch(CWatch&) override {}
    CLine& Line() override { return line; }
    const std::string& Device() const override { return line.Setup().device; }

    CLine line;
    CWatch watch;
    std::vector<eTransferMode> modes;
};

struct CEnds : CLoop
{
    void Quit() override {}
    void InputEnded() override {}
    void InputFailed(int) override {}
    void EndWith(int with) override { status = with; }
    void Carry(int) override {}
    int status = -1;
};

} // namespace

TEST(SercatLoopScript, a_transfer_step_without_a_transfer_is_refused_and_runs_nothing)
{
    script::CStep step;
    step.kind = script::eStepTransfer; // a new step whose word names no transfer
    step.name = "new-step";
    step.origin = "step 1";
    step.files.push_back(::testing::TempDir()); // a directory: the old way took it for a YMODEM receive
    const std::vector<script::CStep> steps{step};
    CPortSetup setup;
    setup.device = "ttyTEST";
    CTransfersSeen port(setup);
    CEnds ends;
    CScriptSetup scriptSetup;
    scriptSetup.steps = &steps;
    scriptSetup.endsSession = true;
    CScriptSource script(scriptSetup, port, ends);
    ASSERT_TRUE(script.Start());
    CWaits waits(-1);
    script.Prepare(waits);
    EXPECT_TRUE(port.modes.empty()) << "a transfer ran, mode " << port.modes.front();
    EXPECT_EQ(ends.status, eExitScript);
    EXPECT_FALSE(script.Running());
}
