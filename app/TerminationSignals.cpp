#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The terminal closing (SIGHUP) ends the program the same way as SIGTERM and SIGINT.
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the signal handler, so plain ints: no locks and no allocation there.
int s_fdRead = -1;
int s_fdWrite = -1;

void OnSignal(int)
{
    const int nSavedErrno = errno;
    const char c = 1;
    // A full pipe already holds a pending wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t n = write(s_fdWrite, &c, 1);
    errno = nSavedErrno;
}
} // namespace

CTerminationSignals::CTerminationSignals(std::function<void()> fnOnSignal)
    : m_fnOnSignal(std::move(fnOnSignal))
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s_fdRead = fds[0];
    s_fdWrite = fds[1];
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int nSignal : kHandledSignals)
        sigaction(nSignal, &action, nullptr);
    m_pNotifier = new QSocketNotifier(s_fdRead, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CTerminationSignals::OnReadable);
}

CTerminationSignals::~CTerminationSignals()
{
    if (!m_pNotifier)
        return;
    // The program is ending: a late signal must not cut the rest of its shutdown short.
    for (const int nSignal : kHandledSignals)
        signal(nSignal, SIG_IGN);
    delete m_pNotifier;
    close(s_fdRead);
    close(s_fdWrite);
    s_fdRead = s_fdWrite = -1;
}

void CTerminationSignals::OnReadable()
{
    char buffer[16];
    while (read(s_fdRead, buffer, sizeof buffer) > 0)
    {
    }
    if (m_fnOnSignal)
        m_fnOnSignal();
}
