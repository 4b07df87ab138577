#pragma once

#include "platform/NotificationService.h"

#include <cstdint>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

class QDBusPendingCallWatcher;

// The notification service over Qt D-Bus: org.freedesktop.Notifications on the application's
// shared session bus connection, called asynchronously. Each Show passes the id the service
// gave the last one as replaces_id; Close calls CloseNotification with it. Whether the service
// offers actions (GetCapabilities) is asked once it owns its name; until then a bubble has
// none. The service's ActionInvoked and NotificationClosed signals are followed for this
// bubble's id. An answer still awaited when the object goes is dropped.
// Thread contract: the user-interface thread, with a QCoreApplication, calls it.
class CNotificationBus : public QObject, public CNotificationService
{
    Q_OBJECT

public:
    // The application's name, its icon's name and its desktop entry, as the service shows them.
    explicit CNotificationBus(std::string strAppName = "Vantorel", std::string strIcon = "vantorel",
                              std::string strDesktopEntry = "com.quorvex.Vantorel");
    ~CNotificationBus() override;

    void Show(const std::string& strSummary, const std::string& strBody, Urgency nUrgency,
              bool bHistory = false) override;
    void Close() override;
    void CloseAndWait() override;
    void SetActionHandler(CActionHandler fnHandler) override { m_fnAction = std::move(fnHandler); }

    // How long a call waits for the service's answer.
    static constexpr int kAnswerMs = 2000;

private slots:
    void OnActionInvoked(uint nId, const QString& strKey);
    void OnNotificationClosed(uint nId, uint nReason);

private:
    struct CRequest
    {
        std::string strSummary;
        std::string strBody;
        Urgency nUrgency = NORMAL;
        bool bHistory = false;
    };

    // Takes the next step unless a call is in flight: the newest Show, else a wanted Close.
    void Pump();
    // Whether the service is there (NameHasOwner), then its capabilities; then Notify.
    void AskCapabilities();
    void SendNotify();
    // Follows the service's signals, once, when the bus is first used.
    bool Connect();

    const std::string m_strAppName;
    const std::string m_strIcon;
    const std::string m_strDesktopEntry;
    CActionHandler m_fnAction;

    std::optional<CRequest> m_next;
    bool m_bCloseWanted = false;
    // A Notify or the capability question is in flight.
    bool m_bBusy = false;
    QPointer<QDBusPendingCallWatcher> m_pNotifyCall;
    bool m_bConnected = false;
    bool m_bCapabilitiesKnown = false;
    bool m_bActions = false;
    // The service's id of the bubble shown; 0: none.
    uint32_t m_nId = 0;
};
