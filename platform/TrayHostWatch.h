#pragma once

#include <functional>

#include <QObject>

// Whether the desktop's status notifier watcher (the tray's host, on the session bus) answers,
// and when it leaves the bus. Only a bus that the session names is used: none is ever launched.
// Thread contract: the user-interface thread creates, calls and destroys it; its answers come
// through that thread's event loop, and none comes after it is destroyed.
class CTrayHostWatch
{
public:
    // How long the watcher may take to answer before it counts as not answering.
    static constexpr int kDefaultAnswerMs = 3000;

    // Touches no bus until Look.
    explicit CTrayHostWatch(int nAnswerMs = kDefaultAnswerMs) : m_nAnswerMs(nAnswerMs) {}
    CTrayHostWatch(const CTrayHostWatch&) = delete;
    CTrayHostWatch& operator=(const CTrayHostWatch&) = delete;

    // Asks, without waiting, whether the watcher says that a host is there. False, asking
    // nothing, when the session names no bus or it cannot be reached. Otherwise fnGone is
    // called each time the watcher leaves the bus from now on, and fnAnswered once, later:
    // true when the bus answered within the bound (whatever it said, an error included),
    // false when it did not.
    bool Look(std::function<void(bool bAnswered)> fnAnswered, std::function<void()> fnGone);

private:
    const int m_nAnswerMs;
    // Parent of the bus watchers and pending calls, and the context of their connections.
    QObject m_context;
};
