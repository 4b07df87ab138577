#include "ui/PostedCall.h"

#include <QMetaObject>
#include <QObject>

namespace
{
// Taken around each post and at the start of each posted call. The event queue's own lock is
// invisible to the thread sanitizer (Qt is not built with it), so this makes the hand-over of the
// posted call and what it carries visible to it as well.
std::mutex& HandOverLock()
{
    static std::mutex s_lock;
    return s_lock;
}
} // namespace

std::shared_ptr<CPostedCall> CPostedCall::Create(QObject* pReceiver)
{
    return std::shared_ptr<CPostedCall>(new CPostedCall(pReceiver));
}

bool CPostedCall::Post(std::function<void()> fnCall)
{
    std::lock_guard<std::mutex> handOver(HandOverLock());
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pReceiver)
        return false;
    // Posted under the lock, so the receiver cannot go between the check and the post; a call
    // still queued when it goes is dropped with its events.
    QMetaObject::invokeMethod(
        m_pReceiver,
        [pSelf = shared_from_this(), fnCall = std::move(fnCall)]
        {
            // Before anything captured is read.
            {
                std::lock_guard<std::mutex> handOver(HandOverLock());
            }
            if (pSelf->IsAttached())
                fnCall();
        },
        Qt::QueuedConnection);
    return true;
}

void CPostedCall::Detach()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pReceiver = nullptr;
}

bool CPostedCall::IsAttached() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pReceiver != nullptr;
}
