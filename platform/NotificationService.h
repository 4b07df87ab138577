#pragma once

#include <functional>
#include <string>

// The desktop's notification service, for one bubble: each Show replaces the bubble shown
// before (the service's id of it is kept from the answer to the last Show), Close withdraws
// it. Nothing waits: answers, errors included (no service on the bus), arrive later or are
// dropped; a Show or Close made before the answer to the last Show waits for it.
// Thread contract: one thread (the user-interface thread) calls it; the action handler runs
// on it.
class CNotificationService
{
public:
    enum Urgency
    {
        LOW = 0,
        NORMAL = 1,
        CRITICAL = 2,
    };

    // The keys of the actions a bubble offers: a click on the bubble, and its History button.
    static constexpr const char* kActionDefault = "default";
    static constexpr const char* kActionHistory = "history";

    using CActionHandler = std::function<void(const std::string& strAction)>;

    virtual ~CNotificationService() = default;

    // bHistory: the bubble offers the History action besides the click, where the service
    // offers actions.
    virtual void Show(const std::string& strSummary, const std::string& strBody, Urgency nUrgency,
                      bool bHistory = false) = 0;
    // Withdraws the bubble shown last, if the service still shows it.
    virtual void Close() = 0;
    // As Close, and waits (bounded) until the service has taken it: for the end of the program.
    virtual void CloseAndWait() { Close(); }
    // Called with the action's key when the user invokes one of this bubble's actions.
    virtual void SetActionHandler(CActionHandler fnHandler) = 0;
};
