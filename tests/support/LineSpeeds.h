// SPDX-License-Identifier: MIT
// Both of a line's speeds as the kernel keeps them, read through termios2 (the C
// library's termios shows one): a test's own reading, apart from sercat's.
#ifndef CSERIALPORT_TESTS_LINESPEEDS_H
#define CSERIALPORT_TESTS_LINESPEEDS_H

// False where termios2 is missing (qemu-user, PowerPC).
bool ReadLineSpeeds(int fd, unsigned long& output, unsigned long& input);

#endif // CSERIALPORT_TESTS_LINESPEEDS_H
