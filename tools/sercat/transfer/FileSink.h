// SPDX-License-Identifier: MIT
// Where a receiver puts what it receives, on disk.
#ifndef SERCAT_TRANSFER_FILESINK_H
#define SERCAT_TRANSFER_FILESINK_H

#include "Receiver.h"

#include <string>

namespace sercat
{
namespace transfer
{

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

#endif // SERCAT_TRANSFER_FILESINK_H
