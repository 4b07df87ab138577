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
    // Nothing reads the counter, so the descriptor stays readable from now on.
    while (write(m_fd, &nOne, sizeof nOne) < 0 && errno == EINTR)
    {
    }
}

bool CEchoCancel::IsRaised() const
{
    return m_bRaised;
}
