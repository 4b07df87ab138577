#pragma once

#include <thread>

// A head start on the font configuration: its first read (some sixty configuration files and the
// font caches, a few milliseconds that the window's first text pays for on the way to the first
// paint) on a thread of its own, at idle priority, while the application object connects to the
// display. What it has not done when the window needs it, the window does itself: the
// configuration is set up once, by whichever thread asks first.
// Thread contract: created, waited for and destroyed on one thread; the destructor waits for the
// thread too.
class CFontHeadStart
{
public:
    CFontHeadStart();
    ~CFontHeadStart();
    CFontHeadStart(const CFontHeadStart&) = delete;
    CFontHeadStart& operator=(const CFontHeadStart&) = delete;

    // Waits for the thread. Before the application object goes: Qt destroys the font
    // configuration with it.
    void Wait();

    // Moves the desktop's start-up tokens to the end of the environment. The application object
    // takes its token out while the font library reads the environment on the thread, and taking
    // a variable out moves every later one a place down, past a reader in the middle of the
    // list; with the tokens last, no other variable moves.
    static void PutStartupTokensLast();

private:
    std::thread m_thread;
};
