// SPDX-License-Identifier: MIT
// What the port receives, to the view and to every watch (a script's, the network clients'),
// on a thread of its own.
#ifndef SERCAT_READER_H
#define SERCAT_READER_H

#include "io/Traffic.h"
#include "io/Watch.h"
#include "view/Views.h"

#include "line/Device.h"

#include <atomic>
#include <thread>
#include <vector>

namespace sercat
{

class CReader
{
public:
    CReader(CReceivedView& view, CTraffic& traffic);
    ~CReader();
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    // Reads the port until Stop, the device is gone, or the view fails.
    void Start(CDevice& port);
    // A watch that gets every byte from now on. Added while the reader is stopped.
    void AddWatch(CWatch& watch) { m_watches.push_back(&watch); }
    // Bytes the device sent that came another way (with a transfer's last answer): to
    // every watch, as if the reader had read them.
    void Pass(const char* data, std::size_t size);
    void Stop();
    // The device is gone: everything it sent before has been handed to the view.
    bool Gone() const { return m_bGone; }
    // Readable once Gone() has turned true or the view failed; Woken() empties it.
    int WakeFd() const { return m_aWake[0]; }
    void Woken();

private:
    void run(CDevice& port);
    void wake();

    CReceivedView& m_view;
    CTraffic& m_traffic;
    std::vector<CWatch*> m_watches;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false}, m_bGone{false};
    int m_aWake[2] = {-1, -1}; // the reader wakes the session's poll through this pipe
    int m_aStop[2] = {-1, -1}; // and the session stops the reader through this one
};

} // namespace sercat

#endif // SERCAT_READER_H
