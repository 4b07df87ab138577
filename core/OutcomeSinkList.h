#pragma once

#include "core/OutcomeSink.h"

#include <utility>
#include <vector>

// Hands every outcome to each sink of a list fixed at construction, in its order, so that the
// document's one sink can feed the history store and the notifications alike.
// Thread contract: no state of its own after construction; OnOutcome runs on the URL worker
// and waits for nothing beyond what each sink's OnOutcome does (which never waits). The sinks
// must outlive the list.
class COutcomeSinkList : public COutcomeSink
{
public:
    explicit COutcomeSinkList(std::vector<COutcomeSink*> sinks) : m_sinks(std::move(sinks)) {}

    void OnOutcome(const CUrlOutcome& outcome) override
    {
        for (COutcomeSink* pSink : m_sinks)
            if (pSink)
                pSink->OnOutcome(outcome);
    }

private:
    const std::vector<COutcomeSink*> m_sinks;
};
