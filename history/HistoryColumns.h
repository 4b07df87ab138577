#pragma once

#include "history/HistoryRecord.h"

class CHistoryBucket;

#include <cstdint>
#include <vector>

// What one column of the history chart shows, for a slice of the span. A plain value.
struct CHistoryColumn
{
    enum EState
    {
        EMPTY, // no outcome, and none holding: before the first one, or in a gap
        TAKEN, // outcomes were taken in the column
        HELD,  // no outcome, but the state of the one before still holds
    };

    EState m_nState = EMPTY;
    int32_t m_nCount = 0; // outcomes taken in the column
    int32_t m_nFailures = 0;
    int32_t m_nSuccesses = 0;
    // The slowest success, whose phases the column draws (a peak is never averaged away), and
    // the fastest one; -1 without a success.
    CFetchPhases m_peak;
    double m_dPeakMs = -1;
    double m_dMinMs = -1;
    // The first and the last outcome taken, for the hold across empty columns.
    int64_t m_nFirstMs = 0;
    int64_t m_nLastMs = 0;
    bool m_bLastFailed = false;
    CFetchPhases m_lastPhases;
    double m_dLastMs = 0;
    // The last outcome's status and error number, for the tooltip.
    int32_t m_nLastStatus = 0;
    int32_t m_nLastErrorCode = 0;

    bool IsFailed() const { return m_nFailures > 0; }
};

// Downsamples a span of outcomes to columns: first to a fixed number of fine columns in one pass
// over the outcomes (off the user-interface thread), then, for each widget width, by merging
// fine columns, which costs nothing like a pass over the outcomes.
class CHistoryColumns
{
public:
    // Fine columns of equal width over [nFromMs, nToMs], an outcome at nToMs in the last one;
    // outcomes outside are left out.
    static std::vector<CHistoryColumn> Bin(const std::vector<CHistoryRecord>& arrRecords,
                                           int64_t nFromMs, int64_t nToMs, int nColumns);
    // The same from buckets of outcomes (oldest first): each falls in the column of its first
    // outcome, clamped into the span.
    static std::vector<CHistoryColumn> Bin(const std::vector<CHistoryBucket>& arrBuckets,
                                           int64_t nFromMs, int64_t nToMs, int nColumns);
    // The phases drawn for a success: as measured, or its whole time as the first byte's wait
    // when no phases were measured, so that the bar still has its height.
    static CFetchPhases DrawnPhases(const CHistoryRecord& record, double dTotalMs);
    // nColumns columns, each the merge of the fine columns that fall in it. With more columns
    // than fine ones, a fine column is shown in each column that falls in it.
    static std::vector<CHistoryColumn> Merge(const std::vector<CHistoryColumn>& arrFine,
                                             int nColumns);
    // Marks the empty columns that the outcome before holds (HELD, with its state), by the gap
    // rule of CHistorySummary; the ones in a gap stay EMPTY. Columns after the last outcome are
    // held up to nHeldUntilMs (the end of the span, or the present) unless that is a gap.
    static void Hold(std::vector<CHistoryColumn>& arrColumns, int64_t nFromMs, int64_t nToMs,
                     int64_t nHeldUntilMs, int32_t nUrlIntervalS);
};
