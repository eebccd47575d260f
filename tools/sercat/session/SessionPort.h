// SPDX-License-Identifier: MIT
// The port a session runs on, and everything that moves its bytes: the output's queue,
// the reader and its watches, the traffic's times. It answers the sources (CPort), and
// gives the loop what it needs to wait, end, and reopen the device when it comes back.
#ifndef SERCAT_SESSION_SESSIONPORT_H
#define SERCAT_SESSION_SESSIONPORT_H

#include "io/Output.h"
#include "io/Reader.h"
#include "io/Traffic.h"
#include "io/Watch.h"
#include "line/Device.h"
#include "line/Line.h"
#include "session/Port.h"
#include "session/Source.h"
#include "transfer/FileTransfer.h"
#include "view/Views.h"

#include <memory>
#include <string>

namespace sercat
{

// How the session's transfers show themselves and take their cancel.
struct CPortUse
{
    bool interactive = false; // the terminal's keys cancel a transfer
    bool quiet = false;       // no progress line
    int charDelayMs = 0;      // the output's pace (--char-delay, --line-delay)
    int lineDelayMs = 0;
};

class CSessionPort : public CPort, private CLineListener
{
public:
    CSessionPort(std::unique_ptr<CDevice>& port, const CPortSetup& line, const CTransferSetup& transfers,
                 const CPortUse& use, CReceivedView& view);
    ~CSessionPort() override;
    CSessionPort(const CSessionPort&) = delete;
    CSessionPort& operator=(const CSessionPort&) = delete;

    bool Connected() const override { return m_port && !m_bHungUp; }
    bool TakesInput() const override { return Connected() && m_output.WantsInput(); }
    void Send(const std::string& bytes) override;
    void Feed(const std::string& bytes) override;
    std::size_t Unsent() const override { return m_output.Pending(); }
    int Transfer(CTransferRequest request, CTransferEnd* end) override;
    CWatch& Received() override { return m_watch; }
    void AddWatch(CWatch& watch) override { m_reader.AddWatch(watch); }
    CLine& Line() override { return m_line; }
    const std::string& Device() const override { return m_line.Setup().device; }

    CReceivedView& View() { return m_view; }
    CTraffic& Traffic() { return m_traffic; }
    CReader& Reader() { return m_reader; }
    // What is shown failed, whoever showed it (the reader, the echo, the last hex line).
    bool ShowFailed() const { return m_view.Failed(); }
    bool HungUp() const { return m_bHungUp; }
    // The device hung up: no more input for it, and the line is left alone.
    void SetHungUp();
    bool Open() const { return m_port != nullptr; }
    // The reader, on the port as it is now.
    void StartReading() { m_reader.Start(*m_port); }
    void StopReading() { m_reader.Stop(); }
    // Everything the device sent before it went away has been shown.
    bool Gone() const { return m_reader.Gone(); }

    // The loop's own waits: the output to the device, and the reader's word.
    void Prepare(CWaits& waits);
    void Ready(const CWaits& waits);
    // The queue and the driver's queue emptied, within the line's time.
    COutput::eDrain Drain() { return m_output.Drain(*m_port); }
    std::size_t NotSent() const { return m_output.NotSent(); }
    // What is left would hold up the close for good: thrown away.
    void Flush() { m_port->Flush(); }
    // The device went away: the port is closed. Opening it again sets the line as it is
    // in effect; false while it cannot be opened yet, and said only when said is set.
    void Close();
    bool Reopen(bool said);

private:
    void SpeedChanged(unsigned int baud) override { m_output.SetBaud(baud); }
    void SentPurged() override { m_output.Clear(); }

    std::unique_ptr<CDevice>& m_port;
    CLine m_line;
    const CTransferSetup m_transfers;
    const CPortUse m_use;
    CReceivedView& m_view;
    COutput m_output;
    CTraffic m_traffic;
    CWatch m_watch;
    CReader m_reader;
    std::size_t m_uOutputSlot = 0, m_uReaderSlot = 0;
    bool m_bHungUp = false; // the descriptor said POLLHUP: no more input for it
};

} // namespace sercat

#endif // SERCAT_SESSION_SESSIONPORT_H
