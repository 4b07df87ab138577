#include "app/StartupThread.h"

#include <cstdlib>
#include <sched.h>
#include <string>

#include "platform/FontConfiguration.h"
#include "platform/InternetStartup.h"

void CStartupThread::PutStartupTokensLast()
{
    // The X11 and the Wayland start-up notification tokens.
    for (const char* pszName : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
        if (const char* pszValue = std::getenv(pszName))
        {
            const std::string strValue = pszValue;
            ::unsetenv(pszName);
            // A name that is not there goes at the end.
            ::setenv(pszName, strValue.c_str(), 1);
        }
}

CStartupThread::CStartupThread()
{
    // Before the thread reads the environment; nothing else changes it while it runs.
    PutStartupTokensLast();
    m_thread = std::thread(
        [this]
        {
            m_internet.set_value(InternetStartup());
            // The rest is a head start only: it runs on processor time that nothing else wants
            // (competing with the window's own start it slowed it), and what it has not done
            // when the window needs it, the window does itself.
            sched_param param{};
            ::sched_setscheduler(0, SCHED_IDLE, &param);
            LoadFontConfiguration();
        });
}

CStartupThread::~CStartupThread()
{
    m_thread.join();
}

bool CStartupThread::InternetStarted()
{
    return m_internetStarted.get();
}
