#pragma once

#include <atomic>

// A cancel signal that an echo in flight watches beside its socket. Once raised it stays
// raised, so that a cancel that comes before the wait still cuts it short.
// Thread contract: Raise and IsRaised from any thread; the descriptor is read by the echo layer.
class CEchoCancel
{
public:
    CEchoCancel();
    ~CEchoCancel();
    CEchoCancel(const CEchoCancel&) = delete;
    CEchoCancel& operator=(const CEchoCancel&) = delete;

    void Raise();
    bool IsRaised() const;

    // Becomes readable once raised; -1 when no descriptor could be made (then only IsRaised
    // is watched, between short polls).
    int GetDescriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_bRaised{false};
};
