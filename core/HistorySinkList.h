#pragma once

#include "core/HistorySink.h"

#include <utility>
#include <vector>

// Hands every outcome to each sink of a list fixed at construction, in its order, so that the
// document's one sink can feed the history store and the notifications alike.
// Thread contract: no state of its own after construction; Add runs on the URL worker and
// waits for nothing beyond what each sink's Add does (which never waits). The sinks must
// outlive the list.
class CHistorySinkList : public CHistorySink
{
public:
    explicit CHistorySinkList(std::vector<CHistorySink*> sinks) : m_sinks(std::move(sinks)) {}

    void Add(const CHistoryRecord& record) override
    {
        for (CHistorySink* pSink : m_sinks)
            if (pSink)
                pSink->Add(record);
    }

private:
    const std::vector<CHistorySink*> m_sinks;
};
