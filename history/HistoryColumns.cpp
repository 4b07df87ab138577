#include "history/HistoryColumns.h"

#include "history/HistoryBucket.h"
#include "history/HistorySummary.h"

#include <algorithm>
#include <limits>

namespace
{
// Folds the outcomes or columns of src, which come after those of dst, into dst.
void Fold(CHistoryColumn& dst, const CHistoryColumn& src)
{
    if (src.m_nState != CHistoryColumn::TAKEN)
        return;
    if (dst.m_nState != CHistoryColumn::TAKEN)
    {
        dst = src;
        return;
    }
    dst.m_nCount += src.m_nCount;
    dst.m_nFailures += src.m_nFailures;
    dst.m_nSuccesses += src.m_nSuccesses;
    if (src.m_dPeakMs > dst.m_dPeakMs)
    {
        dst.m_dPeakMs = src.m_dPeakMs;
        dst.m_peak = src.m_peak;
    }
    if (src.m_dMinMs >= 0 && (dst.m_dMinMs < 0 || src.m_dMinMs < dst.m_dMinMs))
        dst.m_dMinMs = src.m_dMinMs;
    dst.m_nLastMs = src.m_nLastMs;
    dst.m_bLastFailed = src.m_bLastFailed;
    dst.m_lastPhases = src.m_lastPhases;
    dst.m_dLastMs = src.m_dLastMs;
    dst.m_nLastStatus = src.m_nLastStatus;
    dst.m_nLastErrorCode = src.m_nLastErrorCode;
}

// nValue * nNumerator / nDenominator, rounded down, for non-negative values; exact in 64 bits
// for every span and column count the chart uses, through a double only past that.
int64_t Scale(int64_t nValue, int64_t nNumerator, int64_t nDenominator)
{
    if (nNumerator == 0 || nValue <= std::numeric_limits<int64_t>::max() / nNumerator)
        return nValue * nNumerator / nDenominator;
    return int64_t(double(nValue) / double(nDenominator) * double(nNumerator));
}

} // namespace

CFetchPhases CHistoryColumns::DrawnPhases(const CHistoryRecord& record, double dTotalMs)
{
    if (record.m_phases.Total() > 0)
        return record.m_phases;
    CFetchPhases phases;
    phases.m_dFirstByteMs = dTotalMs;
    return phases;
}

std::vector<CHistoryColumn> CHistoryColumns::Bin(const std::vector<CHistoryBucket>& arrBuckets,
                                                 int64_t nFromMs, int64_t nToMs, int nColumns)
{
    std::vector<CHistoryColumn> arrColumns(size_t(std::max(nColumns, 0)));
    const int64_t nSpanMs = nToMs - nFromMs;
    if (arrColumns.empty() || nSpanMs <= 0)
        return arrColumns;
    for (const CHistoryBucket& bucket : arrBuckets)
    {
        if (bucket.m_nCount == 0)
            continue;
        const int64_t nAtMs = std::clamp(bucket.m_nFirstMs, nFromMs, nToMs);
        const auto nIndex =
            std::min(size_t(Scale(nAtMs - nFromMs, nColumns, nSpanMs)), arrColumns.size() - 1);
        CHistoryColumn column;
        column.m_nState = CHistoryColumn::TAKEN;
        column.m_nCount = bucket.m_nCount;
        column.m_nFailures = bucket.m_nFailures;
        column.m_nSuccesses = bucket.m_nCount - bucket.m_nFailures;
        column.m_peak = bucket.m_peak;
        column.m_dPeakMs = bucket.m_dPeakMs;
        column.m_dMinMs = bucket.m_dMinMs;
        column.m_nFirstMs = bucket.m_nFirstMs;
        column.m_nLastMs = bucket.m_nLastMs;
        column.m_bLastFailed = bucket.m_bLastFailed;
        column.m_lastPhases = bucket.m_lastPhases;
        column.m_dLastMs = bucket.m_dLastMs;
        column.m_nLastStatus = bucket.m_nLastStatus;
        column.m_nLastErrorCode = bucket.m_nLastErrorCode;
        Fold(arrColumns[nIndex], column);
    }
    return arrColumns;
}

std::vector<CHistoryColumn> CHistoryColumns::Bin(const std::vector<CHistoryRecord>& arrRecords,
                                                 int64_t nFromMs, int64_t nToMs, int nColumns)
{
    std::vector<CHistoryColumn> arrColumns(size_t(std::max(nColumns, 0)));
    const int64_t nSpanMs = nToMs - nFromMs;
    if (arrColumns.empty() || nSpanMs <= 0)
        return arrColumns;
    for (const CHistoryRecord& record : arrRecords)
    {
        if (record.m_nTimeMs < nFromMs || record.m_nTimeMs > nToMs)
            continue;
        const auto nIndex = std::min(size_t(Scale(record.m_nTimeMs - nFromMs, nColumns, nSpanMs)),
                                     arrColumns.size() - 1);
        CHistoryColumn& column = arrColumns[nIndex];
        const bool bFirst = column.m_nState != CHistoryColumn::TAKEN;
        if (bFirst)
        {
            column.m_nState = CHistoryColumn::TAKEN;
            column.m_nFirstMs = record.m_nTimeMs;
        }
        ++column.m_nCount;
        column.m_nLastMs = record.m_nTimeMs;
        column.m_bLastFailed = !record.IsSuccess();
        column.m_nLastStatus = record.m_nStatus;
        column.m_nLastErrorCode = record.m_nErrorCode;
        if (!record.IsSuccess())
        {
            ++column.m_nFailures;
            column.m_lastPhases = CFetchPhases();
            column.m_dLastMs = 0;
            continue;
        }
        ++column.m_nSuccesses;
        const double dTotalMs = CHistorySummary::TotalMs(record);
        column.m_lastPhases = DrawnPhases(record, dTotalMs);
        column.m_dLastMs = dTotalMs;
        if (dTotalMs > column.m_dPeakMs)
        {
            column.m_dPeakMs = dTotalMs;
            column.m_peak = column.m_lastPhases;
        }
        if (column.m_dMinMs < 0 || dTotalMs < column.m_dMinMs)
            column.m_dMinMs = dTotalMs;
    }
    return arrColumns;
}

std::vector<CHistoryColumn> CHistoryColumns::Merge(const std::vector<CHistoryColumn>& arrFine,
                                                   int nColumns)
{
    std::vector<CHistoryColumn> arrColumns(size_t(std::max(nColumns, 0)));
    const size_t nFine = arrFine.size();
    if (nFine == 0)
        return arrColumns;
    const size_t nCount = arrColumns.size();
    for (size_t c = 0; c < nCount; ++c)
    {
        const size_t nBegin = c * nFine / nCount;
        const size_t nEnd = std::max((c + 1) * nFine / nCount, nBegin + 1);
        for (size_t f = nBegin; f < nEnd && f < nFine; ++f)
            Fold(arrColumns[c], arrFine[f]);
    }
    return arrColumns;
}

void CHistoryColumns::Hold(std::vector<CHistoryColumn>& arrColumns, int64_t nFromMs, int64_t nToMs,
                           int64_t nHeldUntilMs, int32_t nUrlIntervalS)
{
    const size_t nCount = arrColumns.size();
    if (nCount == 0 || nToMs <= nFromMs)
        return;
    // The first outcome of the next taken column, for each column, from the right.
    std::vector<int64_t> arrNextMs(nCount);
    bool bAny = false;
    int64_t nNextMs = nHeldUntilMs;
    bool bNextIsOutcome = false;
    std::vector<char> arrNextIsOutcome(nCount);
    for (size_t c = nCount; c-- > 0;)
    {
        arrNextMs[c] = nNextMs;
        arrNextIsOutcome[c] = bNextIsOutcome;
        if (arrColumns[c].m_nState == CHistoryColumn::TAKEN)
        {
            nNextMs = arrColumns[c].m_nFirstMs;
            bNextIsOutcome = true;
            bAny = true;
        }
    }
    if (!bAny)
        return;

    const CHistoryColumn* pBefore = nullptr;
    for (size_t c = 0; c < nCount; ++c)
    {
        CHistoryColumn& column = arrColumns[c];
        if (column.m_nState == CHistoryColumn::TAKEN)
        {
            pBefore = &column;
            continue;
        }
        if (!pBefore)
            continue;
        const int64_t nStartMs = nFromMs + Scale(nToMs - nFromMs, int64_t(c), int64_t(nCount));
        const int64_t nDistanceMs = arrNextMs[c] - pBefore->m_nLastMs;
        // After the last outcome nothing holds past the present.
        if (!arrNextIsOutcome[c] && nStartMs >= nHeldUntilMs)
            continue;
        if (CHistorySummary::IsGap(nDistanceMs, nUrlIntervalS))
            continue;
        const CHistoryColumn before = *pBefore;
        column = CHistoryColumn();
        column.m_nState = CHistoryColumn::HELD;
        column.m_nFirstMs = column.m_nLastMs = before.m_nLastMs;
        column.m_bLastFailed = before.m_bLastFailed;
        column.m_lastPhases = before.m_lastPhases;
        column.m_dLastMs = before.m_dLastMs;
        column.m_nLastStatus = before.m_nLastStatus;
        column.m_nLastErrorCode = before.m_nLastErrorCode;
        if (before.m_bLastFailed)
        {
            column.m_nFailures = 1;
        }
        else
        {
            column.m_peak = before.m_lastPhases;
            column.m_dPeakMs = column.m_dMinMs = before.m_dLastMs;
        }
    }
}
