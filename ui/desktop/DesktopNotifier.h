#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include "core/OutcomeSink.h"
#include "core/StateChangeTracker.h"

class CNotificationService;
class CPostedCall;
class CVantorelDoc;

// Notifications on a change of state through the desktop's notification service
// (platform/NotificationBus.h): one when the address goes down, one when it comes back, never
// one per cycle.
// Thread contract: a QObject of the user-interface thread. OnOutcome runs on the URL worker: it
// feeds the tracker (its own lock) and posts a change with a queued call (CPostedCall), never
// waiting. Restart, SetDocument and the sending run on the user-interface thread; the call to
// the service is asynchronous and its answer, an error included, is dropped.
class CDesktopNotifier : public QObject, public COutcomeSink
{
    Q_OBJECT

public:
    using CSend = std::function<void(const CStateChange&)>;

    // Notifications come at most this often: an address that changes state on every cycle
    // (interval 0 on a flapping server) would otherwise flood the desktop. Below the shortest
    // interval but 0 (a second), so that the changes of a watch with an interval never wait.
    static constexpr int kMinGapMs = 500;

    // fnSend takes each change to be shown; empty: the notification service (SendToService).
    // A change that comes within nMinGapMs of the last one shown waits for the gap's end; only
    // the newest waiting change is shown then, and none when the state is back to the one
    // shown last.
    explicit CDesktopNotifier(CSend fnSend = {}, QObject* pParent = nullptr,
                              int nMinGapMs = kMinGapMs);
    // A change still queued is dropped.
    ~CDesktopNotifier() override;

    // The document whose watch state (Disable) and Notifications switch silence the
    // notifications; it must outlive the notifier or be reset to null first. Without one
    // nothing is sent.
    void SetDocument(CVantorelDoc* pDoc) { m_pDoc = pDoc; }

    void OnOutcome(const CUrlOutcome& outcome) override;
    // The state starts afresh (Send): a change taken before is dropped when it arrives.
    void Restart() { m_tracker.Restart(); }

private:
    // Shows the change through the notification service, urgent when it went down.
    void SendToService(const CStateChange& change);
    void OnChange(const CStateChange& change);
    void OnGapEnd();
    // A change from before Send, or while the document is disabled or the switch is off.
    bool IsSilenced(const CStateChange& change);
    void Show(const CStateChange& change);

    std::unique_ptr<CNotificationService> m_pService;
    CSend m_fnSend;
    CStateChangeTracker m_tracker;
    std::shared_ptr<CPostedCall> m_pPosted;
    CVantorelDoc* m_pDoc = nullptr;

    std::chrono::milliseconds m_minGap;
    QTimer m_gapTimer;
    std::optional<CStateChange> m_waiting;
    // The last change shown, and when.
    std::optional<CStateChange> m_lastShown;
    std::chrono::steady_clock::time_point m_lastShownAt;
};
