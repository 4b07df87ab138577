#include "app/FontHeadStart.h"

#include <cstdlib>
#include <sched.h>
#include <string>

#include "platform/FontConfiguration.h"

void CFontHeadStart::PutStartupTokensLast()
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

CFontHeadStart::CFontHeadStart()
{
    // Before the thread reads the environment; nothing else changes it while it runs.
    PutStartupTokensLast();
    m_thread = std::thread(
        []
        {
            // Processor time that nothing else wants: competing with the window's own start on
            // the same processors, it slowed it.
            sched_param param{};
            ::sched_setscheduler(0, SCHED_IDLE, &param);
            LoadFontConfiguration();
        });
}

CFontHeadStart::~CFontHeadStart()
{
    Wait();
}

void CFontHeadStart::Wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
