// SPDX-License-Identifier: MIT
// The files of a transfer, looked at before it starts (from the command line, before the
// device is opened, which moves DTR and RTS and resets many boards), and a name typed at
// a session's question, with ~ as a shell takes it.
#ifndef SERCAT_FILECHECK_H
#define SERCAT_FILECHECK_H

#include <string>

namespace sercat
{

// A file to send is one that can be read: false with the message otherwise.
bool CheckSendFile(const std::string& path, std::string& error);

// Where a transfer receives to: a directory for YMODEM; for XMODEM a file that is not
// there yet, unless it may be replaced. False with the message otherwise.
bool CheckReceiveTarget(const std::string& path, bool ymodem, bool overwrite, std::string& error);

// "~", "~/NAME" and "~USER/NAME" as a shell expands them (HOME, the user's home); any
// other name as it is.
std::string HomeExpanded(const std::string& name);

} // namespace sercat

#endif // SERCAT_FILECHECK_H
