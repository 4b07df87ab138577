#pragma once

#include "history/HistoryRecord.h"
#include "history/HistorySummary.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the outcomes of one address within a slice of time add up to: enough to draw the slice's
// chart columns and to compute every figure of CHistorySummary for a span of slices as the rows
// would give it, without the rows. The store keeps one per address and minute (and coarser ones
// merged from those) beside the rows. A plain value.
//
// Exact: counts, failures, held up and down time (the gap rule applied when read, whatever the
// interval), outages with their failures and reasons, peak, minimum and last. The median and the
// 95th percentile come from a histogram of the success times with buckets 1% wide, so each is
// within 0.5% of a value the rows hold.
class CHistoryBucket
{
public:
    // The widths kept, finest first: a minute, ten minutes, an hour.
    static constexpr int64_t s_arrWidthsMs[] = {60000, 600000, 3600000};
    // Distances from two minutes on may be gaps, by the interval the reader gives.
    static constexpr int64_t s_nLongHoldMs = 2 * 60 * 1000;

    // A distance of two minutes or more between two outcomes, and whether the one before failed.
    struct CLongHold
    {
        int64_t m_nMs = 0;
        bool m_bFailed = false;
        bool operator==(const CLongHold&) const = default;
    };
    // A run of consecutive failures, broken off at a long distance (which may be a gap).
    struct CRun
    {
        int64_t m_nStartMs = 0;
        int64_t m_nLastFailMs = 0;
        // The outcome after the run within the slice, 0 when the run lasts to the slice's end.
        int64_t m_nNextMs = 0;
        bool m_bNextFailed = false; // the run was broken off at a long distance
        int32_t m_nCount = 0;
        std::vector<CHistorySummary::COutage::CReason> m_arrReasons;
    };

    static int64_t StartOf(int64_t nTimeMs, int64_t nWidthMs);
    // The histogram's bucket of a success time, and the value it stands for.
    static uint16_t HistogramIndex(double dMs);
    static double HistogramValue(uint16_t nIndex);

    // Folds in one outcome taken after those already in.
    void Add(const CHistoryRecord& record);
    // Folds in a bucket of outcomes taken after those already in.
    void Append(const CHistoryBucket& later);

    // A compact binary form (what the store keeps), and back; false for a form that is not one.
    std::string Encode() const;
    static bool Decode(const void* pData, size_t nSize, CHistoryBucket& bucket);

    // The summary of the span these outcomes cover, as CHistorySummary::Compute gives it from the
    // rows; strUrl decides whether a certificate applies.
    CHistorySummary Summary(int64_t nToMs, int32_t nUrlIntervalS, const std::string& strUrl) const;

    int64_t m_nStartMs = 0;
    int64_t m_nWidthMs = 0;
    int32_t m_nCount = 0;
    int32_t m_nFailures = 0;
    int64_t m_nFirstMs = 0;
    int64_t m_nLastMs = 0;
    bool m_bFirstFailed = false;
    bool m_bLastFailed = false;
    // Time held between the slice's outcomes at distances under two minutes, by success or not.
    int64_t m_nUpMs = 0;
    int64_t m_nDownMs = 0;
    std::vector<CLongHold> m_arrLongHolds;
    // The slowest and the fastest success (-1 without one) and the slowest one's drawn phases.
    double m_dPeakMs = -1;
    double m_dMinMs = -1;
    CFetchPhases m_peak;
    // The last outcome.
    CFetchPhases m_lastPhases;
    double m_dLastMs = 0;
    int32_t m_nLastStatus = 0;
    int32_t m_nLastErrorCode = 0;
    int64_t m_nCertExpiry = 0; // the last one seen; 0: none
    // Success times: (index, count), by index.
    std::vector<std::pair<uint16_t, uint32_t>> m_arrHistogram;
    std::vector<CRun> m_arrRuns;
};
