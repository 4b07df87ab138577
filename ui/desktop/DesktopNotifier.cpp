#include "ui/desktop/DesktopNotifier.h"

#include "core/VantorelDoc.h"
#include "platform/NotificationBus.h"
#include "ui/PostedCall.h"

CDesktopNotifier::CDesktopNotifier(CSend fnSend, QObject* pParent, int nMinGapMs)
    : QObject(pParent), m_fnSend(std::move(fnSend)), m_pPosted(CPostedCall::Create(this)),
      m_minGap(nMinGapMs)
{
    if (!m_fnSend)
    {
        m_pService = std::make_unique<CNotificationBus>();
        m_fnSend = [this](const CStateChange& change) { SendToService(change); };
    }
    m_gapTimer.setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, &CDesktopNotifier::OnGapEnd);
}

CDesktopNotifier::~CDesktopNotifier()
{
    m_pPosted->Detach();
}

void CDesktopNotifier::OnOutcome(const CUrlOutcome& outcome)
{
    std::optional<CStateChange> change = m_tracker.Feed(outcome);
    if (!change)
        return;
    m_pPosted->Post([this, change = std::move(*change)] { OnChange(change); });
}

bool CDesktopNotifier::IsSilenced(const CStateChange& change)
{
    // The tracker has followed the state all the same.
    return change.m_nGeneration != m_tracker.Generation() || !m_pDoc ||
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
    m_pService->Show(change.Summary(), change.Body(),
                     change.m_nKind == CStateChange::Down ? CNotificationService::CRITICAL
                                                          : CNotificationService::NORMAL);
}
