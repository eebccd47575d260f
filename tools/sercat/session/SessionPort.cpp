// SPDX-License-Identifier: MIT
#include "session/SessionPort.h"

#include "base/Console.h"
#include "base/ExitStatus.h"
#include "session/OpenDevice.h"
#include "view/TimeStamp.h"

#include <unistd.h>

namespace sercat
{

CSessionPort::CSessionPort(std::unique_ptr<CDevice>& port, const CPortSetup& line, const CTransferSetup& transfers,
                           const CPortUse& use, CReceivedView& view)
    : m_port(port), m_line(line), m_transfers(transfers), m_use(use), m_view(view), m_output(line.baud),
      m_reader(view, m_traffic)
{
    m_output.SetPace(use.charDelayMs, use.lineDelayMs);
    m_line.SetListener(this);
    m_line.Attach(m_port.get());
    m_reader.AddWatch(m_watch);
}

CSessionPort::~CSessionPort()
{
    m_reader.Stop();
    m_line.SetListener(nullptr);
}

void CSessionPort::Send(const std::string& bytes)
{
    if (bytes.empty() || !Connected())
        return;
    m_traffic.Sent();
    m_output.Add(bytes);
    if (m_view.Echoing())
        m_view.Echo(bytes.data(), bytes.size()); // a failure is the view's to tell
}

void CSessionPort::Feed(const std::string& bytes)
{
    m_output.Add(bytes);
    m_traffic.Sent();
}

int CSessionPort::Transfer(CTransferRequest request, CTransferEnd* end)
{
    if (m_output.Drain(*m_port) != COutput::eDrained)
    {
        CConsole::Get().Say("the output before the transfer could not be sent");
        if (end != nullptr)
            end->failure = "the output before it could not be sent";
        return eExitTransfer;
    }
    m_reader.Stop();
    std::string before;
    m_watch.Take(before); // what came before the transfer is no script's match after it
    request.keysFd = m_use.interactive ? STDIN_FILENO : -1;
    request.showProgress = (m_use.interactive || ::isatty(STDERR_FILENO) == 1) && !m_use.quiet;
    CTransferEnd ended;
    const int status = RunTransfer(*m_port, m_transfers, request, &ended);
    m_watch.ForgetLastByte(); // a later transfer waits for a start of its own
    m_view.StartLine();       // the device's next line is stamped, the transfer's lines came between
    // What the far end sent that was not the protocol's (a banner after a reset) and what
    // came right after the end with its last answer (U-Boot's "## Total Size"): shown,
    // logged, and there for the watches, as if the reader had it.
    const std::string& after = ended.notOurs;
    if (!after.empty())
    {
        m_traffic.Arrived();
        m_view.Put(after.data(), after.size(), WallClockNow(), WallClockNow());
        m_reader.Pass(after.data(), after.size());
    }
    m_reader.Start(*m_port);
    if (end != nullptr)
        *end = std::move(ended);
    return status;
}

void CSessionPort::Prepare(CWaits& waits)
{
    const int pace = m_output.PaceWaitMs();
    m_uOutputSlot = waits.Add(Connected() ? m_port->OutputFd() : -1, m_output.Events(pace));
    m_uReaderSlot = waits.Add(m_reader.WakeFd(), POLLIN);
    if (pace > 0)
        waits.Within(pace);
}

void CSessionPort::Ready(const CWaits& waits)
{
    if (waits.Events(m_uReaderSlot) != 0)
        m_reader.Woken();
    if (waits.Events(m_uOutputSlot) != 0 && !m_output.OnReady(*m_port, waits.Events(m_uOutputSlot)))
        SetHungUp(); // the receive thread finds it dead soon, and says so
}

void CSessionPort::SetHungUp()
{
    m_bHungUp = true;
    m_line.Attach(nullptr);
}

void CSessionPort::Close()
{
    m_line.Attach(nullptr);
    m_port.reset();
}

bool CSessionPort::Reopen(bool said)
{
    int status = eExitOk;
    m_port = OpenDevice(m_line.Setup(), status, said);
    if (!m_port)
        return false;
    m_line.Attach(m_port.get());
    m_bHungUp = false;
    return true;
}

} // namespace sercat
