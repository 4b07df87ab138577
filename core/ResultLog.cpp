#include "core/ResultLog.h"

#include "support/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int CResultLog::SetFileName(const char* pszFileName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strFileName = pszFileName ? pszFileName : "";
    return 1;
}

void CResultLog::AppendLine(std::string strLine)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_strFileName.empty() || strLine.empty())
        return;

    // Regular files ignore O_NONBLOCK; a pipe in the log's place that nobody reads then drops
    // the line instead of holding this worker (and its monitor lock) until someone does.
    CFileDescriptor file(::open(m_strFileName.c_str(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666));
    if (file.Get() < 0)
        return;

    // One write puts the whole line at the end; a short write (disk nearly full) is finished
    // so that no half line is left for the next one to continue.
    const char* pData = strLine.data();
    size_t nLeft = strLine.size();
    while (nLeft > 0)
    {
        ssize_t nWritten = ::write(file.Get(), pData, nLeft);
        if (nWritten < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        pData += nWritten;
        nLeft -= static_cast<size_t>(nWritten);
    }
}
