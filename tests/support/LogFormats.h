// SPDX-License-Identifier: MIT
// The library's log formats that several tests look for.
#ifndef CSERIALPORT_TESTS_LOGFORMATS_H
#define CSERIALPORT_TESTS_LOGFORMATS_H

inline constexpr char kThreadStart[] = "PIDLOG %d start CSerialPort::Private::receiveFunction";
inline constexpr char kThreadStop[] = "PIDLOG %d stop CSerialPort::Private::receiveFunction";

#endif // CSERIALPORT_TESTS_LOGFORMATS_H
