// SPDX-License-Identifier: MIT
// The last wait of Drain and the destructor: for what the device holds beyond the
// driver's queue (a UART's FIFO, a USB adapter's own buffer), once that queue reads
// empty. Only the driver can tell when those bytes have gone (tcdrain), and it bounds
// that wait only while no flow control can hold the line: with CTS flow control on, the
// serial core and usb-serial wait for as long as the other end holds CTS dropped.
#ifndef CSERIALPORT_SERIAL_TRANSMITTERWAIT_H
#define CSERIALPORT_SERIAL_TRANSMITTERWAIT_H

#include <cstdint>

namespace cserialport
{

// Waits up to boundUs for fd's device to send what it still holds; a signal does not end
// the wait. True once it has sent it (or the driver has nothing to wait for), false when
// the bound passed first: the line is held. The driver's wait runs on a thread of its
// own, which is cancelled when the bound passes; no lock of the port is taken here. When
// no thread can be started, the wait is not made and true is answered: the queue is
// empty, and at worst the device's last bytes are still leaving.
bool WaitForTransmitter(int fd, std::int64_t boundUs);

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_TRANSMITTERWAIT_H
