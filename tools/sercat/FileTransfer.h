// SPDX-License-Identifier: MIT
// A file transfer on sercat's open port, from the command line (--xmodem, --ymodem,
// --receive-*) or from a session's keys: progress on one line of standard error that
// updates, the result on a line of its own.
#ifndef SERCAT_FILETRANSFER_H
#define SERCAT_FILETRANSFER_H

#include "Options.h"

#include "cserialport/SerialPort.h"

#include <string>
#include <vector>

namespace sercat
{

struct CTransferRequest
{
    eTransferMode mode = eTransferNone;
    std::vector<std::string> files; // to send
    std::string target;             // to receive into: a file (XMODEM) or a directory (YMODEM)
    int keysFd = -1;                // the terminal whose escape key or Ctrl-C cancels; -1: none
    bool showProgress = false;      // the updating line, besides the result
    int startByte = -1;             // a sender: the receiver's start that came before (C, NAK)
};

// Returns eExitOk when every file went through, eExitTransfer otherwise. leftover, when
// given, gets what the far end sent after the transfer's end that came with its last
// answer (read from the port, taken by no one).
int RunTransfer(CSerialPort& port, const COptions& options, const CTransferRequest& request,
                std::string* leftover = nullptr);

} // namespace sercat

#endif // SERCAT_FILETRANSFER_H
