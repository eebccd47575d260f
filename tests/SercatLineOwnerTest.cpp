// SPDX-License-Identifier: MIT
// The line's one owner against a real tty (a pty): a change is set and read back from
// the driver and kept; one the driver refuses is not kept, and what was in effect is on
// the line again. The RFC 2217 target answers from it.
#include "common/Pty.h"
#include "line/Line.h"
#include "line/LocalDevice.h"
#include "line/Speed.h"
#include "share/LineTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace sercat;

namespace
{

struct SpeedsHeard : CLineListener
{
    void SpeedChanged(unsigned int baud) override { heard = baud; }
    void SentPurged() override { ++purged; }
    unsigned int heard = 0;
    int purged = 0;
};

class SercatLineOwner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CPortSetup setup;
        setup.device = pty.SlavePath();
        int status = 0;
        port = OpenLocal(setup, status);
        ASSERT_TRUE(port) << "status " << status;
        line.reset(new CLine(setup));
        line->SetListener(&heard);
        line->Attach(port.get());
    }

    common::Pty pty;
    std::unique_ptr<CLocalDevice> port;
    std::unique_ptr<CLine> line;
    SpeedsHeard heard;
};

} // namespace

TEST_F(SercatLineOwner, a_speed_is_set_read_back_kept_and_told)
{
    std::string reason;
    for (unsigned int baud : {9600u, 57600u, 115200u}) // the kernel's constants: qemu-user has no termios2
    {
        ASSERT_TRUE(line->SetSpeed(baud, reason)) << baud << ": " << reason;
        EXPECT_EQ(ReadSpeed(port->Port().m_fd), baud);
        EXPECT_EQ(line->SpeedNow(), baud);
        EXPECT_EQ(line->Setup().baud, baud); // what a reopen takes
        EXPECT_EQ(heard.heard, baud);
    }
}

TEST_F(SercatLineOwner, a_refused_framing_is_not_kept_and_the_one_in_effect_is_put_back)
{
    std::string reason;
    ASSERT_TRUE(line->SetSettings(CFraming{8, 'N', 2}, eFlowXonXoff, reason)) << reason;
    // A pty keeps 8 data bits and no parity: 7E1 is refused.
    EXPECT_FALSE(line->SetSettings(CFraming{7, 'E', 1}, eFlowNone, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(line->Framing(), (CFraming{8, 'N', 2}));
    EXPECT_EQ(line->Flow(), eFlowXonXoff);
    CFraming framing;
    eFlow flow = eFlowNone;
    ASSERT_TRUE(ReadLineSettings(port->Port().m_fd, framing, flow));
    EXPECT_EQ(framing, (CFraming{8, 'N', 2}));
    EXPECT_EQ(flow, eFlowXonXoff);
}

TEST_F(SercatLineOwner, without_a_port_nothing_changes_and_rfc2217_answers_what_is_in_effect)
{
    line->Attach(nullptr);
    std::string reason;
    EXPECT_FALSE(line->SetSpeed(9600, reason));
    EXPECT_EQ(reason, "not connected");
    share::CLineTarget target(*line);
    EXPECT_EQ(target.BaudRate(9600), 115200u);
    EXPECT_EQ(target.Control(share::eControlDtrOn), share::eControlDtrOn);
    line->Attach(port.get());
    EXPECT_EQ(target.BaudRate(9600), 9600u);
    EXPECT_EQ(target.Control(share::eControlFlowXonXoff), share::eControlFlowXonXoff);
    EXPECT_EQ(line->Flow(), eFlowXonXoff);
    EXPECT_EQ(target.Control(share::eControlInboundQuery), share::eControlInboundNone + 1); // XON/XOFF inbound too
    target.Purge(share::ePurgeSent);
    EXPECT_EQ(heard.purged, 1);
    target.Purge(share::ePurgeReceived);
    EXPECT_EQ(heard.purged, 1);
}
