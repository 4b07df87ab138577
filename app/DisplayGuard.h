#pragma once

#include <QtGlobal>

// Held around the construction of the application object: when the window system cannot be
// reached (no display set, or a dead one), the program says so in one line and ends with
// status 1, instead of printing Qt's platform messages and aborting. Messages Qt gives while it
// starts are held back and passed on once it has started.
// Thread contract: user-interface thread; one instance at a time (it swaps Qt's process-wide
// message handler).
class CDisplayGuard
{
public:
    CDisplayGuard();
    // Puts the previous message handler back and hands it the held messages.
    ~CDisplayGuard();
    CDisplayGuard(const CDisplayGuard&) = delete;
    CDisplayGuard& operator=(const CDisplayGuard&) = delete;

private:
    static void OnMessage(QtMsgType nType, const QMessageLogContext& context,
                          const QString& strMessage);
};
