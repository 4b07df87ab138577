#include "ui/desktop/DesktopNotifier.h"

#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "platform/NotificationBus.h"
#include "ui/PostedCall.h"

CDesktopNotifier::CDesktopNotifier(CSend fnSend, QObject* pParent, int nMinGapMs,
                                   std::unique_ptr<CNotificationService> pStateService,
                                   std::unique_ptr<CNotificationService> pCertService)
    : QObject(pParent), m_pService(std::move(pStateService)),
      m_pCertService(std::move(pCertService)), m_fnSend(std::move(fnSend)),
      m_pPosted(CPostedCall::Create(this)), m_minGap(nMinGapMs)
{
    if (!m_pService)
        m_pService = std::make_unique<CNotificationBus>();
    if (!m_pCertService)
        m_pCertService = std::make_unique<CNotificationBus>();
    if (!m_fnSend)
        m_fnSend = [this](const CStateChange& change) { SendToService(change); };
    for (CNotificationService* pService : {m_pService.get(), m_pCertService.get()})
        pService->SetActionHandler([this](const std::string& strAction) { OnAction(strAction); });
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &CDesktopNotifier::OnGapEnd);
}

CDesktopNotifier::~CDesktopNotifier()
{
    m_pPosted->Detach();
    SetDocument(nullptr);
}

void CDesktopNotifier::SetDocument(CVantorelDoc* pDoc)
{
    if (pDoc == m_pDoc)
        return;
    if (m_pDoc)
        m_pDoc->DetachWatcher(this);
    m_pDoc = pDoc;
    if (m_pDoc)
        m_pDoc->AttachWatcher(this);
}

void CDesktopNotifier::OnOutcome(const CUrlOutcome& outcome)
{
    const uint64_t nGeneration = m_tracker.Generation();
    std::optional<CStateChange> change = m_tracker.Feed(outcome);
    if (change)
        m_pPosted->Post([this, change = std::move(*change)] { OnChange(change); });
    if (outcome.CertExpiry() != 0)
        m_pPosted->Post([this, strHost = CStateChangeTracker::HostOf(outcome.Url()),
                         nExpiry = outcome.CertExpiry(), nNow = outcome.TimeMs() / 1000,
                         nGeneration] { OnCertificate(strHost, nExpiry, nNow, nGeneration); });
}

void CDesktopNotifier::PostToView(uint32_t nMessage)
{
    // One still waiting reads the newest state when it is taken.
    if (nMessage != WM_WATCH_STATE || m_bWatchPending.exchange(true))
        return;
    m_pPosted->Post(
        [this]
        {
            // Cleared before the state is read: a change meanwhile posts again.
            m_bWatchPending.store(false);
            if (m_pDoc && m_pDoc->GetWatchState().m_bDisabled)
                Withdraw();
        });
}

void CDesktopNotifier::Restart()
{
    m_tracker.Restart();
    m_certWarning.Restart();
}

void CDesktopNotifier::OnDesktopSettingsChanged()
{
    if (m_pDoc && !m_pDoc->GetDesktopSettings().m_bNotifications)
        Withdraw();
}

void CDesktopNotifier::CloseAll()
{
    m_waiting.reset();
    m_gapTimer.stop();
    m_pService->CloseAndWait();
    m_pCertService->CloseAndWait();
}

void CDesktopNotifier::Withdraw()
{
    m_waiting.reset();
    m_gapTimer.stop();
    m_pService->Close();
    m_pCertService->Close();
    // Shown again at once when the notifications come back.
    m_certWarning.Restart();
}

bool CDesktopNotifier::IsSilenced(uint64_t nGeneration)
{
    // The tracker has followed the state all the same.
    return nGeneration != m_tracker.Generation() || !m_pDoc ||
           m_pDoc->GetWatchState().m_bDisabled || !m_pDoc->GetDesktopSettings().m_bNotifications;
}

void CDesktopNotifier::OnChange(const CStateChange& change)
{
    if (IsSilenced(change))
        return;
    const auto sinceLast = std::chrono::steady_clock::now() - m_lastShownAt;
    if (!m_lastShown || sinceLast >= m_minGap)
    {
        Show(change);
        return;
    }
    m_waiting = change;
    if (!m_gapTimer.isActive())
        m_gapTimer.start(
            std::chrono::duration_cast<std::chrono::milliseconds>(m_minGap - sinceLast));
}

void CDesktopNotifier::OnCertificate(const std::string& strHost, int64_t nCertExpiry, int64_t nNow,
                                     uint64_t nGeneration)
{
    if (IsSilenced(nGeneration))
        return;
    const std::optional<std::string> text = m_certWarning.Feed(strHost, nCertExpiry, nNow);
    if (!text)
        return;
    m_pCertService->Show(
        *text, std::string(),
        nCertExpiry <= nNow ? CNotificationService::CRITICAL : CNotificationService::NORMAL, true);
}

void CDesktopNotifier::OnGapEnd()
{
    if (!m_waiting)
        return;
    const CStateChange change = std::move(*m_waiting);
    m_waiting.reset();
    // Back to the state shown last, for the same target: nothing new to say.
    const bool bSameAsShown = m_lastShown && m_lastShown->m_nKind == change.m_nKind &&
                              m_lastShown->m_nGeneration == change.m_nGeneration;
    if (!bSameAsShown && !IsSilenced(change))
        Show(change);
}

void CDesktopNotifier::Show(const CStateChange& change)
{
    m_lastShown = change;
    m_lastShownAt = std::chrono::steady_clock::now();
    m_fnSend(change);
}

void CDesktopNotifier::SendToService(const CStateChange& change)
{
    // The service replaces the bubble of the state before: "up again" takes the place of "down".
    m_pService->Show(change.Summary(), change.Body(),
                     change.m_nKind == CStateChange::Down ? CNotificationService::CRITICAL
                                                          : CNotificationService::NORMAL,
                     true);
}

void CDesktopNotifier::OnAction(const std::string& strAction)
{
    if (strAction == CNotificationService::kActionHistory)
        emit HistoryWanted();
    else if (strAction == CNotificationService::kActionDefault)
        emit ShowWindowWanted();
}
