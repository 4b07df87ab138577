#pragma once

#include <future>
#include <thread>

// What the window does not wait for, done on a thread of its own while the application object
// connects to the display: the internet library's start, which must end before any thread uses
// the library, then, at idle priority, the font configuration's first read, which the window's
// first text would otherwise pay for (a few milliseconds of parsing on the path to the first
// paint).
// Thread contract: created, asked and destroyed on one thread; the destructor waits for the
// thread.
class CStartupThread
{
public:
    CStartupThread();
    ~CStartupThread();
    CStartupThread(const CStartupThread&) = delete;
    CStartupThread& operator=(const CStartupThread&) = delete;

    // Waits for the internet library's start; true when it started. Asked once.
    bool InternetStarted();

    // Moves the desktop's start-up tokens to the end of the environment. The application object
    // takes its token out while the thread's libraries read the environment, and taking a
    // variable out moves every later one a place down, past a reader in the middle of the list;
    // with the tokens last, no other variable moves.
    static void PutStartupTokensLast();

private:
    std::promise<bool> m_internet;
    std::future<bool> m_internetStarted = m_internet.get_future();
    std::thread m_thread;
};
