// SPDX-License-Identifier: MIT
// Receives by XMODEM (one file, to a path the user names) or YMODEM (a batch, into a
// directory). What comes from the device is untrusted: a YMODEM name is reduced to its
// last path component, and one that is empty, ".", ".." or holds a control character
// is refused; the sink refuses an existing file; data beyond the size block 0 announced,
// or beyond the limit, is cut off with an error, and a file ended short of its
// announced size is a failure. Each refusal cancels the transfer.
#ifndef SERCAT_TRANSFER_RECEIVER_H
#define SERCAT_TRANSFER_RECEIVER_H

#include "Link.h"
#include "Transfer.h"

#include <cstdint>
#include <string>

namespace sercat
{
namespace transfer
{

// Where received files go.
class CSink
{
public:
    virtual ~CSink() = default;
    // A new file; name is SafeFileName's (YMODEM) or empty (XMODEM). False with error
    // when it cannot be created.
    virtual bool Open(const std::string& name, std::string& error) = 0;
    virtual bool Write(const unsigned char* data, std::size_t size, std::string& error) = 0;
    // The file is complete (or, with complete false, cut short: the sink decides what
    // becomes of it).
    virtual bool Close(bool complete, std::string& error) = 0;
};

struct CReceiveSetup
{
    eProtocol protocol = eYmodem;
    std::uint64_t limit = std::uint64_t{64} << 20; // the most one file may hold
    int startMs = kStartMs;                        // how long to wait for the sender's first block
};

CResult Receive(CLink& link, const CReceiveSetup& setup, CSink& sink, CProgressView* view);

// Files on disk: XMODEM's to one path, YMODEM's into a directory. The directory is
// opened once, refusing a symbolic link, and every file is created in what was opened:
// what becomes of its name meanwhile does not move them. A name in it is never followed
// as a link. An existing file is not replaced unless overwrite, and is left as it was
// until its first data comes. A file cut short is removed, unless keepPartial.
class CFileSink : public CSink
{
public:
    CFileSink(const std::string& target, bool directory, bool overwrite, bool keepPartial)
        : m_sTarget(target), m_bDirectory(directory), m_bOverwrite(overwrite), m_bKeepPartial(keepPartial)
    {
    }
    ~CFileSink() override;
    CFileSink(const CFileSink&) = delete;
    CFileSink& operator=(const CFileSink&) = delete;
    bool Open(const std::string& name, std::string& error) override;
    bool Write(const unsigned char* data, std::size_t size, std::string& error) override;
    bool Close(bool complete, std::string& error) override;
    // What became of the last file cut short that had data: removed or kept, for the
    // message; empty when there was none.
    const std::string& Leftover() const { return m_sLeftover; }

private:
    std::string m_sTarget;
    bool m_bDirectory, m_bOverwrite, m_bKeepPartial;
    int m_iDirFd = -1;
    int m_iFd = -1;
    std::string m_sName;     // in the directory, or the target itself
    std::string m_sPath;     // for messages
    bool m_bCreated = false; // the file did not exist before
    bool m_bWritten = false; // data went into it (an existing file's old data is gone)
    std::string m_sLeftover;
};

} // namespace transfer
} // namespace sercat

#endif // SERCAT_TRANSFER_RECEIVER_H
