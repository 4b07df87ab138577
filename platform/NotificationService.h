#pragma once

#include <string>

// The desktop's notification service: one short message shown beside the desktop's own. Show
// never waits and says nothing back: the service's answer, an error included (no service on
// the bus), is dropped.
// Thread contract: one thread (the user-interface thread) calls it.
class CNotificationService
{
public:
    enum Urgency
    {
        LOW = 0,
        NORMAL = 1,
        CRITICAL = 2,
    };

    virtual ~CNotificationService() = default;

    virtual void Show(const std::string& strSummary, const std::string& strBody,
                      Urgency nUrgency) = 0;
};
