#pragma once

#include "core/HistoryRecord.h"

// Takes every outcome for the history.
// Thread contract: Add is called on the URL worker for each outcome and never waits on the disk.
class CHistorySink
{
public:
    virtual ~CHistorySink() = default;
    virtual void Add(const CHistoryRecord& record) = 0;
};
