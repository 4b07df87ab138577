#pragma once

#include "platform/NotificationService.h"

#include <string>

// The notification service over Qt D-Bus: org.freedesktop.Notifications' Notify on the
// application's shared session bus connection, called asynchronously; a call still waiting for
// its answer at exit goes with the application object.
// Thread contract: the user-interface thread, with a QCoreApplication, calls Show.
class CNotificationBus : public CNotificationService
{
public:
    // The application's name, its icon's name and its desktop entry, as the service shows them.
    explicit CNotificationBus(std::string strAppName = "Vantorel", std::string strIcon = "vantorel",
                              std::string strDesktopEntry = "com.quorvex.Vantorel");

    void Show(const std::string& strSummary, const std::string& strBody, Urgency nUrgency) override;

private:
    const std::string m_strAppName;
    const std::string m_strIcon;
    const std::string m_strDesktopEntry;
};
