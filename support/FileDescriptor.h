#pragma once

#include <unistd.h>

// Owns one file descriptor and closes it when it goes out of scope. No shared state.
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int nFd) : m_nFd(nFd) {}
    ~CFileDescriptor()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_nFd; }
    // Closes now; false (errno set) when the close reports an error, as a write held back by
    // the file system may.
    bool Close()
    {
        const int nFd = m_nFd;
        m_nFd = -1;
        return nFd < 0 || ::close(nFd) == 0;
    }

private:
    int m_nFd;
};
