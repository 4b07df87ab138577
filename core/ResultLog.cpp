#include "core/ResultLog.h"

#include "support/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Cuts the file back to nLineStart when it ends with the nWritten bytes of an unfinished line.
void TakeBack(int nFd, off_t nLineStart, size_t nWritten)
{
    // Only a file that ends exactly with the part written here is cut: another writer's lines
    // after it, or a rotation that emptied the file, are never cut into.
    struct stat info;
    if (nWritten == 0 || nLineStart < 0 || ::fstat(nFd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != nLineStart + static_cast<off_t>(nWritten))
        return;
    [[maybe_unused]] const int nCut = ::ftruncate(nFd, nLineStart);
}
} // namespace

int CResultLog::SetFileName(const char* pszFileName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strFileName = pszFileName ? pszFileName : "";
    return 1;
}

void CResultLog::AppendLine(std::string_view line)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_strFileName.empty() || line.empty())
        return;

    // Regular files ignore O_NONBLOCK; a pipe in the log's place that nobody reads then drops
    // the line instead of holding this worker (and its monitor lock) until someone does.
    CFileDescriptor file(::open(m_strFileName.c_str(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666));
    if (file.Get() < 0)
        return;

    // One write puts the whole line at the end; a short write is finished by the next one. A
    // line that cannot be finished (disk full) is taken back, so that no half line is left for
    // the next one to continue.
    const char* pData = line.data();
    size_t nLeft = line.size();
    size_t nWritten = 0;
    off_t nLineStart = -1;
    while (nLeft > 0)
    {
        const ssize_t nPiece = ::write(file.Get(), pData, nLeft);
        if (nPiece < 0 && errno == EINTR)
            continue;
        if (nPiece <= 0)
        {
            TakeBack(file.Get(), nLineStart, nWritten);
            return;
        }
        if (nWritten == 0 && static_cast<size_t>(nPiece) < nLeft)
        {
            // Only a line whose first write fell short can need taking back, so only then is
            // its start asked for: after an appending write the offset is the end of what it
            // wrote (a pipe has none).
            const off_t nEnd = ::lseek(file.Get(), 0, SEEK_CUR);
            nLineStart = nEnd < 0 ? -1 : nEnd - nPiece;
        }
        pData += nPiece;
        nLeft -= static_cast<size_t>(nPiece);
        nWritten += static_cast<size_t>(nPiece);
    }
}
