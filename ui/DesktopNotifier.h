#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "core/HistorySink.h"
#include "core/StateChangeTracker.h"

class CQueuedReply;
class CVantorelDoc;

// Notifications on a change of state through the desktop's notification service
// (org.freedesktop.Notifications on the session bus): one when the address goes down, one when
// it comes back, never one per cycle.
// Thread contract: a QObject of the user-interface thread. Add runs on the URL worker: it feeds
// the tracker (its own lock) and posts a change with a queued call (CQueuedReply), never
// waiting. Restart, SetDocument and the sending run on the user-interface thread; the call to
// the service is asynchronous and its answer, an error included, is dropped.
class CDesktopNotifier : public QObject, public CHistorySink
{
    Q_OBJECT

public:
    using CSend = std::function<void(const CStateChange&)>;

    // fnSend takes each change to be shown; empty: the notification service (SendToService).
    explicit CDesktopNotifier(CSend fnSend = {}, QObject* pParent = nullptr);
    // A change still queued is dropped.
    ~CDesktopNotifier() override;

    // The document whose Disable and Notifications switch silence the notifications; it must
    // outlive the notifier or be reset to null first. Without one nothing is sent.
    void SetDocument(CVantorelDoc* pDoc) { m_pDoc = pDoc; }

    void Add(const CHistoryRecord& record) override;
    // The state starts afresh (Send): a change taken before is dropped when it arrives.
    void Restart() { m_tracker.Restart(); }

    // Notify on the session bus, asynchronously; the answer, an error included, is dropped.
    static void SendToService(const CStateChange& change);

private:
    void OnChange(const CStateChange& change);

    CSend m_fnSend;
    CStateChangeTracker m_tracker;
    std::shared_ptr<CQueuedReply> m_pReply;
    CVantorelDoc* m_pDoc = nullptr;
};
