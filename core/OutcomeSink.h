#pragma once

#include "probe/UrlOutcome.h"

// Takes every reported outcome (the history, the notifications). The outcome's URL is the
// address without credentials.
// Thread contract: OnOutcome is called on the URL worker for each outcome and never waits (on
// the disk or on another thread); the outcome lives only for the call.
class COutcomeSink
{
public:
    virtual ~COutcomeSink() = default;
    virtual void OnOutcome(const CUrlOutcome& outcome) = 0;
};
