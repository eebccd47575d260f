// SPDX-License-Identifier: MIT
// The line's speed on an open descriptor: set, and read back from the driver.
#ifndef SERCAT_LINE_SPEED_H
#define SERCAT_LINE_SPEED_H

#include <string>

namespace sercat
{

// Sets a speed beyond the library's table on an open port: through termios where the
// kernel has a constant for it, otherwise through termios2 and BOTHER (SetOtherSpeed).
// False with a reason when the driver refuses it or sets another.
bool SetSpeed(int fd, unsigned int baud, std::string& reason);
bool SetOtherSpeed(int fd, unsigned int baud, std::string& reason);
// The output speed the driver has, in bits/s: through termios2 (ReadOtherSpeed), or
// where that is missing (qemu-user) through termios; 0 when neither can say.
unsigned long ReadSpeed(int fd);
unsigned long ReadOtherSpeed(int fd);
// Both directions' speeds through termios2; false where it is missing (qemu-user).
bool ReadSpeeds(int fd, unsigned long& output, unsigned long& input);

// Whether the speed the driver set is close enough to the one asked for; if not, the
// reason says which it set.
bool SpeedIsNear(unsigned int asked, unsigned long set, std::string& reason);
// The same for both directions: a driver that kept the input at another speed says so.
bool SpeedsAreNear(unsigned int asked, unsigned long output, unsigned long input, std::string& reason);

} // namespace sercat

#endif // SERCAT_LINE_SPEED_H
