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

// What came during a transfer besides the protocol, and how it ended.
struct CTransferEnd
{
    // What the far end sent that was not the protocol's (text before the first block or
    // between answers, a banner after a reset), then what came after the end with its
    // last answer: read from the port, taken by no one, in the order it came.
    std::string notOurs;
    std::string lastBytes; // the last bytes that came at all, for a failure's message
    std::string failure;   // why it failed; empty when every file went through
};

// Returns eExitOk when every file went through, eExitTransfer otherwise; end, when
// given, gets what came besides the protocol.
int RunTransfer(CDevice& port, const CTransferSetup& setup, const CTransferRequest& request,
                CTransferEnd* end = nullptr);

} // namespace sercat

#endif // SERCAT_FILETRANSFER_H
