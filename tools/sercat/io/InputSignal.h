// SPDX-License-Identifier: MIT
// A signal from the kernel when the port's input arrives, for the reader to wake on.
//
// The reader cannot simply wait for the port's descriptor to become readable: the
// library's receive thread waits on it too, is woken by the same bytes and usually reads
// them first, and the kernel then finds the descriptor empty again and lets the reader
// sleep on. A signal asked for with O_ASYNC is sent when the bytes arrive, whoever reads
// them. It is SIGURG (whose default is to be ignored, so that a stray one harms no
// other program), blocked in every thread and taken only while the reader waits.
#ifndef SERCAT_INPUTSIGNAL_H
#define SERCAT_INPUTSIGNAL_H

#include <poll.h>

namespace sercat
{

// Blocks the signal; called first thing in main, before any thread starts, so that every
// thread inherits the block.
void BlockInputSignal();

// Asks for the signal, sent to the calling thread, whenever input arrives on fd; false
// when the device or the system cannot (the reader then looks now and then instead).
bool SignalOnInput(int fd);

// poll() that also returns (-1, EINTR) when the signal came, since the last wait too.
int WaitForInput(struct pollfd* waits, nfds_t count, int timeoutMs);

} // namespace sercat

#endif // SERCAT_INPUTSIGNAL_H
