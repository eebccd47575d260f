// SPDX-License-Identifier: MIT
// A file transfer on sercat's open port, from the command line (--xmodem, --ymodem,
// --receive-*) or from a session's keys: progress on one line of standard error that
// updates, the result on a line of its own.
#ifndef SERCAT_FILETRANSFER_H
#define SERCAT_FILETRANSFER_H

#include "line/Device.h"

#include <string>
#include <vector>

namespace sercat
{

// A file transfer: a run of its own, a script's step or a key's.
enum eTransferMode
{
    eTransferNone,
    eSendXmodem,
    eSendYmodem,
    eReceiveXmodem,
    eReceiveYmodem
};

inline bool Sends(eTransferMode mode)
{
    return mode == eSendXmodem || mode == eSendYmodem;
}

// How transfers are done, whichever starts them.
struct CTransferSetup
{
    char escape = 0x1d;                       // with Ctrl-C, cancels on the terminal
    unsigned int blockSize = 1024;            // a sender's data blocks: 1024 or 128
    unsigned long long maxSize = 64ULL << 20; // the most one received file may hold
    bool overwrite = false;                   // received files may replace existing ones
    bool keepPartial = false;                 // a failed receive keeps what came of its file
};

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
int RunTransfer(CDevice& port, const CTransferSetup& setup, const CTransferRequest& request,
                std::string* leftover = nullptr);

} // namespace sercat

#endif // SERCAT_FILETRANSFER_H
