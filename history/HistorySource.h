#pragma once

#include "history/HistoryRecord.h"

#include <cstdint>
#include <vector>

// Reads the stored outcomes of a span, oldest first; throws a std::exception saying why when
// they cannot be read.
// Thread contract: Query may wait on the disk, so it is never called on the user-interface thread;
// any other thread may call it.
class CHistorySource
{
public:
    virtual ~CHistorySource() = default;
    virtual std::vector<CHistoryRecord> Query(int64_t nFromMs, int64_t nToMs) = 0;
};
