#include "history/HistorySummary.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace
{
constexpr int64_t s_nMinGapMs = 2 * 60 * 1000;
constexpr int64_t s_nDayMs = 24 * 60 * 60 * 1000;

// The median (the mean of the two middle values for an even count) and the 95th percentile by
// nearest rank, of values that may be reordered. Selection instead of a sort: linear time.
void Percentiles(std::vector<double>& arrValues, double& dMedian, double& dP95)
{
    const size_t n = arrValues.size();
    if (n == 0)
        return;
    const size_t nRank95 = std::max<size_t>(1, size_t(std::ceil(0.95 * double(n)))) - 1;
    std::nth_element(arrValues.begin(), arrValues.begin() + nRank95, arrValues.end());
    dP95 = arrValues[nRank95];
    // Everything after nRank95 is not smaller, so the middle lies in the front part.
    const size_t nMid = n / 2;
    auto front = arrValues.begin() + std::max(nRank95, nMid) + 1;
    std::nth_element(arrValues.begin(), arrValues.begin() + nMid, front);
    dMedian = arrValues[nMid];
    if (n % 2 == 0)
        dMedian = (dMedian + *std::max_element(arrValues.begin(), arrValues.begin() + nMid)) / 2;
}

// Counts the failure under its reason, a new one in the order it first appeared.
void AddReason(std::vector<CHistorySummary::COutage::CReason>& arrReasons,
               const CHistoryRecord& record)
{
    for (auto& reason : arrReasons)
        if (reason.m_nErrorCode == record.m_nErrorCode && reason.m_nStatus == record.m_nStatus &&
            reason.m_strErrorText == record.m_strErrorText)
        {
            ++reason.m_nCount;
            return;
        }
    arrReasons.push_back(
        {record.m_nErrorCode, record.m_nStatus, record.m_strErrorText, record.m_nTimeMs, 1});
}

bool IsPlainHttp(const std::string& strUrl)
{
    return strUrl.size() >= 5 && strncasecmp(strUrl.c_str(), "http:", 5) == 0;
}
} // namespace

bool CHistorySummary::IsGap(int64_t nDistanceMs, int32_t nUrlIntervalS)
{
    return nDistanceMs > 2 * int64_t(std::max(nUrlIntervalS, 0)) * 1000 &&
           nDistanceMs >= s_nMinGapMs;
}

double CHistorySummary::TotalMs(const CHistoryRecord& record)
{
    const double dPhases = record.m_phases.Total();
    return dPhases > 0 ? dPhases : double(std::max(record.m_nRetrievalMs, 0));
}

int64_t CHistorySummary::DaysLeft(int64_t nExpiryS, int64_t nNowMs)
{
    const int64_t nLeftMs = nExpiryS * 1000 - nNowMs;
    // Rounded towards minus infinity, so that an hour past the end is already -1.
    return nLeftMs >= 0 ? nLeftMs / s_nDayMs : -((-nLeftMs + s_nDayMs - 1) / s_nDayMs);
}

double CHistorySummary::UptimePercent() const
{
    return m_nCoveredMs > 0 ? 100.0 * double(m_nUpMs) / double(m_nCoveredMs) : -1;
}

CHistorySummary CHistorySummary::Compute(const std::vector<CHistoryRecord>& arrRecords,
                                         int64_t nToMs, int32_t nUrlIntervalS)
{
    CHistorySummary summary;
    summary.m_nRecords = int64_t(arrRecords.size());
    std::vector<double> arrTotals;
    arrTotals.reserve(arrRecords.size());
    COutage outage;
    bool bInOutage = false;

    for (size_t i = 0; i < arrRecords.size(); ++i)
    {
        const CHistoryRecord& record = arrRecords[i];
        const bool bLast = i + 1 == arrRecords.size();
        const int64_t nNextMs = bLast ? nToMs : arrRecords[i + 1].m_nTimeMs;
        const int64_t nDistanceMs = std::max<int64_t>(nNextMs - record.m_nTimeMs, 0);
        const bool bGap = IsGap(nDistanceMs, nUrlIntervalS);
        const int64_t nHoldMs = bGap ? 0 : nDistanceMs;
        summary.m_nGaps += bGap ? 1 : 0;
        summary.m_nCoveredMs += nHoldMs;

        if (record.IsSuccess())
        {
            summary.m_nUpMs += nHoldMs;
            arrTotals.push_back(TotalMs(record));
            if (bInOutage)
            {
                summary.m_arrOutages.push_back(std::move(outage));
                bInOutage = false;
            }
            continue;
        }

        ++summary.m_nFailures;
        if (!bInOutage)
        {
            outage = COutage();
            outage.m_nStartMs = record.m_nTimeMs;
            outage.m_strFirstError = record.m_strErrorText;
            outage.m_nFirstErrorCode = record.m_nErrorCode;
            bInOutage = true;
        }
        ++outage.m_nFailures;
        AddReason(outage.m_arrReasons, record);
        outage.m_nEndMs = record.m_nTimeMs + nHoldMs;
        if (bGap || bLast)
        {
            outage.m_bOngoing = bLast && !bGap;
            summary.m_arrOutages.push_back(std::move(outage));
            bInOutage = false;
        }
    }
    Percentiles(arrTotals, summary.m_dMedianMs, summary.m_dP95Ms);

    if (!arrRecords.empty() && !IsPlainHttp(arrRecords.back().m_strUrl))
    {
        const std::string& strUrl = arrRecords.back().m_strUrl;
        for (auto it = arrRecords.rbegin(); it != arrRecords.rend() && it->m_strUrl == strUrl; ++it)
            if (it->m_nCertExpiry != 0)
            {
                summary.m_nCertExpiry = it->m_nCertExpiry;
                break;
            }
    }
    return summary;
}
