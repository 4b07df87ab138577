#include "platform/EchoCancel.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CEchoCancel::CEchoCancel()
{
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CEchoCancel::~CEchoCancel()
{
    if (m_fd >= 0)
        close(m_fd);
}

void CEchoCancel::Raise()
{
    m_bRaised = true;
    if (m_fd < 0)
        return;
    const uint64_t nOne = 1;
    // The counter only grows, so the descriptor stays readable until Lower.
    while (write(m_fd, &nOne, sizeof nOne) < 0 && errno == EINTR)
    {
    }
}

bool CEchoCancel::IsRaised() const
{
    return m_bRaised;
}

void CEchoCancel::Lower()
{
    m_bRaised = false;
    if (m_fd < 0)
        return;
    uint64_t nValue = 0;
    while (read(m_fd, &nValue, sizeof nValue) < 0 && errno == EINTR)
    {
    }
}
