#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "core/CertificateWarning.h"
#include "core/DocumentView.h"
#include "core/OutcomeSink.h"
#include "core/StateChangeTracker.h"
#include "platform/NotificationService.h"

class CPostedCall;
class CVantorelDoc;

// Notifications through the desktop's notification service (platform/NotificationBus.h): one
// bubble for the state, replaced when the address goes down and when it comes back, never one
// per cycle; one bubble for a certificate that ends soon or has ended, at the first outcome
// that shows it and once a day after. Both are withdrawn when monitoring is disabled, when
// the Notifications switch goes off and at the end (CloseAll). A click on a bubble asks for
// the window, its History action for the History window.
// Thread contract: a QObject of the user-interface thread. OnOutcome runs on the URL worker: it
// feeds the tracker (its own lock) and posts a change with a queued call (CPostedCall), never
// waiting; PostToView (the document's watch state, any thread, the document lock held) only
// posts a queued call the same way. Everything else, the sending included, runs on the
// user-interface thread.
class CDesktopNotifier : public QObject, public COutcomeSink, public CDocumentView
{
    Q_OBJECT

public:
    using CSend = std::function<void(const CStateChange&)>;

    // Notifications come at most this often: an address that changes state on every cycle
    // (interval 0 on a flapping server) would otherwise flood the desktop. Below the shortest
    // interval but 0 (a second), so that the changes of a watch with an interval never wait.
    static constexpr int kMinGapMs = 500;

    // fnSend takes each change to be shown; empty: the state's notification service. A change
    // that comes within nMinGapMs of the last one shown waits for the gap's end; only the
    // newest waiting change is shown then, and none when the state is back to the one shown
    // last. The services (empty: the notification bus) show the state's and the certificate's
    // bubble.
    explicit CDesktopNotifier(CSend fnSend = {}, QObject* pParent = nullptr,
                              int nMinGapMs = kMinGapMs,
                              std::unique_ptr<CNotificationService> pStateService = {},
                              std::unique_ptr<CNotificationService> pCertService = {});
    // A change still queued is dropped.
    ~CDesktopNotifier() override;

    // The document whose watch state (Disable) and Notifications switch silence the
    // notifications; it must outlive the notifier or be reset to null first. Without one
    // nothing is sent.
    void SetDocument(CVantorelDoc* pDoc);
    // The [History] days under which a certificate is warned of.
    void SetCertificateWarningDays(int32_t nDays) { m_certWarning.SetWarningDays(nDays); }

    void OnOutcome(const CUrlOutcome& outcome) override;
    void PostToView(uint32_t nMessage) override;
    // The state starts afresh (Send): a change taken before is dropped when it arrives.
    void Restart();
    // The Desktop switches have changed: with Notifications off the bubbles are withdrawn.
    void OnDesktopSettingsChanged();
    // Withdraws the bubbles and waits (bounded) until the service has taken it: the end.
    void CloseAll();

signals:
    // The user clicked a bubble.
    void ShowWindowWanted();
    // The user chose a bubble's History action.
    void HistoryWanted();

private:
    // Shows the change through the notification service, urgent when it went down.
    void SendToService(const CStateChange& change);
    void OnChange(const CStateChange& change);
    void OnCertificate(const std::string& strHost, int64_t nCertExpiry, int64_t nNow,
                       uint64_t nGeneration);
    void OnGapEnd();
    // A change from before Send, or while the document is disabled or the switch is off.
    bool IsSilenced(uint64_t nGeneration);
    bool IsSilenced(const CStateChange& change) { return IsSilenced(change.m_nGeneration); }
    void Show(const CStateChange& change);
    // Both bubbles go, and what waits with them.
    void Withdraw();
    void OnAction(const std::string& strAction);

    std::unique_ptr<CNotificationService> m_pService;
    std::unique_ptr<CNotificationService> m_pCertService;
    CSend m_fnSend;
    CStateChangeTracker m_tracker;
    std::shared_ptr<CPostedCall> m_pPosted;
    CVantorelDoc* m_pDoc = nullptr;
    std::atomic<bool> m_bWatchPending{false};

    std::chrono::milliseconds m_minGap;
    QTimer m_gapTimer;
    std::optional<CStateChange> m_waiting;
    // The last change shown, and when.
    std::optional<CStateChange> m_lastShown;
    std::chrono::steady_clock::time_point m_lastShownAt;
    CCertificateWarning m_certWarning;
};
