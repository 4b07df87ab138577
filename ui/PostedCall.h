#pragma once

#include <functional>
#include <memory>
#include <mutex>

class QObject;

// Hands work from any thread to a receiver's thread by a queued call, for as long as the
// receiver wants it: once Detach has returned, nothing posted runs any more. Held by a shared
// pointer, so a thread that outlives the receiver still has something to post to.
// Thread contract: Post from any thread; Detach and the posted calls on the receiver's thread.
// m_lock guards m_pReceiver and is held while posting, never while a posted call runs; a
// process-wide hand-over lock is taken before it, around the post and as a posted call begins.
class CPostedCall : public std::enable_shared_from_this<CPostedCall>
{
public:
    static std::shared_ptr<CPostedCall> Create(QObject* pReceiver);
    CPostedCall(const CPostedCall&) = delete;
    CPostedCall& operator=(const CPostedCall&) = delete;

    // Queues fnCall for the receiver's thread; false once detached.
    bool Post(std::function<void()> fnCall);
    void Detach();
    bool IsAttached() const;

private:
    explicit CPostedCall(QObject* pReceiver) : m_pReceiver(pReceiver) {}

    mutable std::mutex m_lock;
    QObject* m_pReceiver;
};
