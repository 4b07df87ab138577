#include "history/HistoryBucket.h"

#include "history/HistoryColumns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace
{
constexpr double s_dHistogramBase = 0.01; // ms: the lower end of bucket 1
constexpr double s_dHistogramStep = 1.01;
constexpr uint16_t s_nHistogramTop = 4095;
constexpr uint8_t s_nFormat = 1;

using CReason = CHistorySummary::COutage::CReason;

void AddReason(std::vector<CReason>& arrReasons, const CReason& reason)
{
    for (CReason& known : arrReasons)
        if (known.m_nErrorCode == reason.m_nErrorCode && known.m_nStatus == reason.m_nStatus &&
            known.m_strErrorText == reason.m_strErrorText)
        {
            known.m_nCount += reason.m_nCount;
            return;
        }
    arrReasons.push_back(reason);
}

// Folds a run that continues run into it.
void Continue(CHistoryBucket::CRun& run, const CHistoryBucket::CRun& next)
{
    run.m_nLastFailMs = next.m_nLastFailMs;
    run.m_nNextMs = next.m_nNextMs;
    run.m_bNextFailed = next.m_bNextFailed;
    run.m_nCount += next.m_nCount;
    for (const CReason& reason : next.m_arrReasons)
        AddReason(run.m_arrReasons, reason);
}

class CWriter
{
public:
    void Var(uint64_t n)
    {
        while (n >= 0x80)
        {
            m_str.push_back(char(uint8_t(n) | 0x80));
            n >>= 7;
        }
        m_str.push_back(char(n));
    }
    void Signed(int64_t n) { Var((uint64_t(n) << 1) ^ uint64_t(n >> 63)); }
    // Times are kept as floats: the phases are measured to far less than that.
    void Real(double d)
    {
        const float f = float(d);
        char sz[sizeof f];
        std::memcpy(sz, &f, sizeof f);
        m_str.append(sz, sizeof sz);
    }
    void Phases(const CFetchPhases& phases)
    {
        for (double d : {phases.m_dLookupMs, phases.m_dConnectMs, phases.m_dTlsMs,
                         phases.m_dFirstByteMs, phases.m_dTransferMs})
            Real(d);
    }
    void Text(const std::string& str)
    {
        Var(str.size());
        m_str += str;
    }
    std::string m_str;
};

class CReader
{
public:
    CReader(const void* pData, size_t nSize)
        : m_p(static_cast<const uint8_t*>(pData)), m_pEnd(m_p + nSize)
    {
    }
    uint64_t Var()
    {
        uint64_t n = 0;
        for (int nShift = 0; nShift < 64; nShift += 7)
        {
            if (m_p >= m_pEnd)
                break;
            const uint8_t c = *m_p++;
            n |= uint64_t(c & 0x7f) << nShift;
            if (!(c & 0x80))
                return n;
        }
        m_bBad = true;
        return 0;
    }
    int64_t Signed()
    {
        const uint64_t n = Var();
        return int64_t(n >> 1) ^ -int64_t(n & 1);
    }
    double Real()
    {
        float f = 0;
        if (size_t(m_pEnd - m_p) < sizeof f)
        {
            m_bBad = true;
            return 0;
        }
        std::memcpy(&f, m_p, sizeof f);
        m_p += sizeof f;
        return double(f);
    }
    CFetchPhases Phases()
    {
        CFetchPhases phases;
        phases.m_dLookupMs = Real();
        phases.m_dConnectMs = Real();
        phases.m_dTlsMs = Real();
        phases.m_dFirstByteMs = Real();
        phases.m_dTransferMs = Real();
        return phases;
    }
    std::string Text()
    {
        const uint64_t n = Var();
        if (n > uint64_t(m_pEnd - m_p))
        {
            m_bBad = true;
            return {};
        }
        std::string str(reinterpret_cast<const char*>(m_p), size_t(n));
        m_p += n;
        return str;
    }
    // A count read ahead of its items, refused when the bytes left cannot hold them.
    size_t Count()
    {
        const uint64_t n = Var();
        if (n > uint64_t(m_pEnd - m_p))
        {
            m_bBad = true;
            return 0;
        }
        return size_t(n);
    }
    bool Good() const { return !m_bBad && m_p == m_pEnd; }
    bool m_bBad = false;

private:
    const uint8_t* m_p;
    const uint8_t* m_pEnd;
};

bool IsPlainHttp(const std::string& strUrl)
{
    return strUrl.size() >= 5 && strncasecmp(strUrl.c_str(), "http:", 5) == 0;
}
} // namespace

int64_t CHistoryBucket::StartOf(int64_t nTimeMs, int64_t nWidthMs)
{
    const int64_t nRest = nTimeMs % nWidthMs;
    return nTimeMs - (nRest < 0 ? nRest + nWidthMs : nRest);
}

uint16_t CHistoryBucket::HistogramIndex(double dMs)
{
    if (!(dMs >= s_dHistogramBase))
        return 0;
    const double dIndex = std::floor(std::log(dMs / s_dHistogramBase) / std::log(s_dHistogramStep));
    return uint16_t(std::min<double>(dIndex + 1, s_nHistogramTop));
}

double CHistoryBucket::HistogramValue(uint16_t nIndex)
{
    if (nIndex == 0)
        return 0;
    // The middle of the bucket on the log scale.
    return s_dHistogramBase * std::pow(s_dHistogramStep, double(nIndex - 1) + 0.5);
}

void CHistoryBucket::Add(const CHistoryRecord& record)
{
    const bool bFailed = !record.IsSuccess();
    int64_t nDistanceMs = 0;
    if (m_nCount == 0)
    {
        m_nFirstMs = record.m_nTimeMs;
        m_bFirstFailed = bFailed;
    }
    else
    {
        nDistanceMs = std::max<int64_t>(record.m_nTimeMs - m_nLastMs, 0);
        if (nDistanceMs < s_nLongHoldMs)
            (m_bLastFailed ? m_nDownMs : m_nUpMs) += nDistanceMs;
        else
            m_arrLongHolds.push_back({nDistanceMs, m_bLastFailed});
        if (m_bLastFailed && (!bFailed || nDistanceMs >= s_nLongHoldMs))
        {
            m_arrRuns.back().m_nNextMs = record.m_nTimeMs;
            m_arrRuns.back().m_bNextFailed = bFailed;
        }
    }
    if (bFailed)
    {
        ++m_nFailures;
        if (m_nCount == 0 || !m_bLastFailed || nDistanceMs >= s_nLongHoldMs)
        {
            CRun run;
            run.m_nStartMs = record.m_nTimeMs;
            m_arrRuns.push_back(std::move(run));
        }
        CRun& run = m_arrRuns.back();
        run.m_nLastFailMs = record.m_nTimeMs;
        ++run.m_nCount;
        AddReason(run.m_arrReasons, {record.m_nErrorCode, record.m_nStatus, record.m_strErrorText,
                                     record.m_nTimeMs, 1});
        m_lastPhases = CFetchPhases();
        m_dLastMs = 0;
    }
    else
    {
        const double dTotalMs = CHistorySummary::TotalMs(record);
        m_lastPhases = CHistoryColumns::DrawnPhases(record, dTotalMs);
        m_dLastMs = dTotalMs;
        if (dTotalMs > m_dPeakMs)
        {
            m_dPeakMs = dTotalMs;
            m_peak = m_lastPhases;
        }
        if (m_dMinMs < 0 || dTotalMs < m_dMinMs)
            m_dMinMs = dTotalMs;
        const uint16_t nIndex = HistogramIndex(dTotalMs);
        auto it = std::lower_bound(m_arrHistogram.begin(), m_arrHistogram.end(), nIndex,
                                   [](const auto& entry, uint16_t n) { return entry.first < n; });
        if (it != m_arrHistogram.end() && it->first == nIndex)
            ++it->second;
        else
            m_arrHistogram.insert(it, {nIndex, 1});
    }
    ++m_nCount;
    m_nLastMs = record.m_nTimeMs;
    m_bLastFailed = bFailed;
    m_nLastStatus = record.m_nStatus;
    m_nLastErrorCode = record.m_nErrorCode;
    if (record.m_nCertExpiry != 0)
        m_nCertExpiry = record.m_nCertExpiry;
}

void CHistoryBucket::Append(const CHistoryBucket& later)
{
    if (later.m_nCount == 0)
        return;
    if (m_nCount == 0)
    {
        const int64_t nStartMs = m_nStartMs, nWidthMs = m_nWidthMs;
        *this = later;
        m_nStartMs = nStartMs;
        m_nWidthMs = nWidthMs;
        return;
    }
    const int64_t nDistanceMs = std::max<int64_t>(later.m_nFirstMs - m_nLastMs, 0);
    if (nDistanceMs < s_nLongHoldMs)
        (m_bLastFailed ? m_nDownMs : m_nUpMs) += nDistanceMs;
    else
        m_arrLongHolds.push_back({nDistanceMs, m_bLastFailed});
    m_arrLongHolds.insert(m_arrLongHolds.end(), later.m_arrLongHolds.begin(),
                          later.m_arrLongHolds.end());
    m_nUpMs += later.m_nUpMs;
    m_nDownMs += later.m_nDownMs;

    auto next = later.m_arrRuns.begin();
    if (m_bLastFailed)
    {
        CRun& run = m_arrRuns.back();
        if (later.m_bFirstFailed && nDistanceMs < s_nLongHoldMs)
            Continue(run, *next++);
        else
        {
            run.m_nNextMs = later.m_nFirstMs;
            run.m_bNextFailed = later.m_bFirstFailed;
        }
    }
    m_arrRuns.insert(m_arrRuns.end(), next, later.m_arrRuns.end());

    m_nCount += later.m_nCount;
    m_nFailures += later.m_nFailures;
    if (later.m_dPeakMs > m_dPeakMs)
    {
        m_dPeakMs = later.m_dPeakMs;
        m_peak = later.m_peak;
    }
    if (later.m_dMinMs >= 0 && (m_dMinMs < 0 || later.m_dMinMs < m_dMinMs))
        m_dMinMs = later.m_dMinMs;
    m_nLastMs = later.m_nLastMs;
    m_bLastFailed = later.m_bLastFailed;
    m_lastPhases = later.m_lastPhases;
    m_dLastMs = later.m_dLastMs;
    m_nLastStatus = later.m_nLastStatus;
    m_nLastErrorCode = later.m_nLastErrorCode;
    if (later.m_nCertExpiry != 0)
        m_nCertExpiry = later.m_nCertExpiry;

    std::vector<std::pair<uint16_t, uint32_t>> arrMerged;
    arrMerged.reserve(m_arrHistogram.size() + later.m_arrHistogram.size());
    auto a = m_arrHistogram.cbegin();
    auto b = later.m_arrHistogram.cbegin();
    while (a != m_arrHistogram.end() || b != later.m_arrHistogram.end())
    {
        if (b == later.m_arrHistogram.end() || (a != m_arrHistogram.end() && a->first < b->first))
            arrMerged.push_back(*a++);
        else if (a == m_arrHistogram.end() || b->first < a->first)
            arrMerged.push_back(*b++);
        else
        {
            arrMerged.emplace_back(a->first, a->second + b->second);
            ++a;
            ++b;
        }
    }
    m_arrHistogram.swap(arrMerged);
}

std::string CHistoryBucket::Encode() const
{
    CWriter out;
    out.Var(s_nFormat);
    out.Var(uint32_t(m_nCount));
    out.Var(uint32_t(m_nFailures));
    out.Signed(m_nFirstMs - m_nStartMs);
    out.Signed(m_nLastMs - m_nFirstMs);
    out.Var((m_bFirstFailed ? 1u : 0u) | (m_bLastFailed ? 2u : 0u));
    out.Var(uint64_t(m_nUpMs));
    out.Var(uint64_t(m_nDownMs));
    out.Var(m_arrLongHolds.size());
    for (const CLongHold& hold : m_arrLongHolds)
        out.Var((uint64_t(hold.m_nMs) << 1) | (hold.m_bFailed ? 1 : 0));
    out.Real(m_dPeakMs);
    out.Real(m_dMinMs);
    out.Phases(m_peak);
    out.Phases(m_lastPhases);
    out.Real(m_dLastMs);
    out.Signed(m_nLastStatus);
    out.Signed(m_nLastErrorCode);
    out.Signed(m_nCertExpiry);
    out.Var(m_arrHistogram.size());
    uint16_t nPrevious = 0;
    for (const auto& [nIndex, nCount] : m_arrHistogram)
    {
        out.Var(uint16_t(nIndex - nPrevious));
        out.Var(nCount);
        nPrevious = nIndex;
    }
    out.Var(m_arrRuns.size());
    for (const CRun& run : m_arrRuns)
    {
        out.Signed(run.m_nStartMs - m_nStartMs);
        out.Signed(run.m_nLastFailMs - run.m_nStartMs);
        out.Signed(run.m_nNextMs == 0 ? 0 : run.m_nNextMs - run.m_nLastFailMs + 1);
        out.Var(run.m_bNextFailed ? 1 : 0);
        out.Var(uint32_t(run.m_nCount));
        out.Var(run.m_arrReasons.size());
        for (const CReason& reason : run.m_arrReasons)
        {
            out.Signed(reason.m_nErrorCode);
            out.Signed(reason.m_nStatus);
            out.Text(reason.m_strErrorText);
            out.Signed(reason.m_nFirstMs - run.m_nStartMs);
            out.Var(uint32_t(reason.m_nCount));
        }
    }
    return std::move(out.m_str);
}

bool CHistoryBucket::Decode(const void* pData, size_t nSize, CHistoryBucket& bucket)
{
    CReader in(pData, nSize);
    if (in.Var() != s_nFormat)
        return false;
    bucket.m_nCount = int32_t(in.Var());
    bucket.m_nFailures = int32_t(in.Var());
    bucket.m_nFirstMs = bucket.m_nStartMs + in.Signed();
    bucket.m_nLastMs = bucket.m_nFirstMs + in.Signed();
    const uint64_t nFlags = in.Var();
    bucket.m_bFirstFailed = (nFlags & 1) != 0;
    bucket.m_bLastFailed = (nFlags & 2) != 0;
    bucket.m_nUpMs = int64_t(in.Var());
    bucket.m_nDownMs = int64_t(in.Var());
    bucket.m_arrLongHolds.resize(in.Count());
    for (CLongHold& hold : bucket.m_arrLongHolds)
    {
        const uint64_t n = in.Var();
        hold = {int64_t(n >> 1), (n & 1) != 0};
    }
    bucket.m_dPeakMs = in.Real();
    bucket.m_dMinMs = in.Real();
    bucket.m_peak = in.Phases();
    bucket.m_lastPhases = in.Phases();
    bucket.m_dLastMs = in.Real();
    bucket.m_nLastStatus = int32_t(in.Signed());
    bucket.m_nLastErrorCode = int32_t(in.Signed());
    bucket.m_nCertExpiry = in.Signed();
    bucket.m_arrHistogram.resize(in.Count());
    uint16_t nIndex = 0;
    for (auto& entry : bucket.m_arrHistogram)
    {
        nIndex = uint16_t(nIndex + in.Var());
        entry = {nIndex, uint32_t(in.Var())};
    }
    bucket.m_arrRuns.resize(in.Count());
    for (CRun& run : bucket.m_arrRuns)
    {
        run.m_nStartMs = bucket.m_nStartMs + in.Signed();
        run.m_nLastFailMs = run.m_nStartMs + in.Signed();
        const int64_t nNext = in.Signed();
        run.m_nNextMs = nNext == 0 ? 0 : run.m_nLastFailMs + nNext - 1;
        run.m_bNextFailed = in.Var() != 0;
        run.m_nCount = int32_t(in.Var());
        run.m_arrReasons.resize(in.Count());
        for (CReason& reason : run.m_arrReasons)
        {
            reason.m_nErrorCode = int32_t(in.Signed());
            reason.m_nStatus = int32_t(in.Signed());
            reason.m_strErrorText = in.Text();
            reason.m_nFirstMs = run.m_nStartMs + in.Signed();
            reason.m_nCount = int32_t(in.Var());
        }
        if (in.m_bBad)
            return false;
    }
    return in.Good();
}

CHistorySummary CHistoryBucket::Summary(int64_t nToMs, int32_t nUrlIntervalS,
                                        const std::string& strUrl) const
{
    CHistorySummary summary;
    summary.m_nRecords = m_nCount;
    summary.m_nFailures = m_nFailures;
    if (m_nCount == 0)
        return summary;
    summary.m_nUpMs = m_nUpMs;
    summary.m_nCoveredMs = m_nUpMs + m_nDownMs;
    for (const CLongHold& hold : m_arrLongHolds)
    {
        if (CHistorySummary::IsGap(hold.m_nMs, nUrlIntervalS))
        {
            ++summary.m_nGaps;
            continue;
        }
        summary.m_nCoveredMs += hold.m_nMs;
        summary.m_nUpMs += hold.m_bFailed ? 0 : hold.m_nMs;
    }
    const int64_t nTailMs = std::max<int64_t>(nToMs - m_nLastMs, 0);
    const bool bTailGap = CHistorySummary::IsGap(nTailMs, nUrlIntervalS);
    if (bTailGap)
        ++summary.m_nGaps;
    else
    {
        summary.m_nCoveredMs += nTailMs;
        summary.m_nUpMs += m_bLastFailed ? 0 : nTailMs;
    }

    // Nearest rank for the 95th percentile, the mean of the two middle values for an even
    // count, as over the rows.
    uint64_t nSuccesses = 0;
    for (const auto& entry : m_arrHistogram)
        nSuccesses += entry.second;
    if (nSuccesses > 0)
    {
        const auto fnAtRank = [&](uint64_t nRank)
        {
            uint64_t nSeen = 0;
            for (const auto& [nIndex, nCount] : m_arrHistogram)
            {
                nSeen += nCount;
                if (nSeen > nRank)
                    return HistogramValue(nIndex);
            }
            return HistogramValue(m_arrHistogram.back().first);
        };
        // The extremes are known exactly.
        const auto fnValue = [&](uint64_t nRank)
        {
            if (nRank == 0)
                return m_dMinMs;
            if (nRank + 1 == nSuccesses)
                return m_dPeakMs;
            return std::clamp(fnAtRank(nRank), m_dMinMs, m_dPeakMs);
        };
        const uint64_t nRank95 =
            std::max<uint64_t>(1, uint64_t(std::ceil(0.95 * double(nSuccesses)))) - 1;
        summary.m_dP95Ms = fnValue(nRank95);
        const uint64_t nMid = nSuccesses / 2;
        summary.m_dMedianMs =
            nSuccesses % 2 ? fnValue(nMid) : (fnValue(nMid - 1) + fnValue(nMid)) / 2;
    }

    // Runs join into one outage across a long distance that is no gap.
    CHistorySummary::COutage outage;
    bool bInOutage = false;
    for (const CRun& run : m_arrRuns)
    {
        if (!bInOutage)
        {
            outage = CHistorySummary::COutage();
            outage.m_nStartMs = run.m_nStartMs;
            if (!run.m_arrReasons.empty())
            {
                outage.m_strFirstError = run.m_arrReasons.front().m_strErrorText;
                outage.m_nFirstErrorCode = run.m_arrReasons.front().m_nErrorCode;
            }
            bInOutage = true;
        }
        outage.m_nFailures += run.m_nCount;
        for (const CReason& reason : run.m_arrReasons)
            AddReason(outage.m_arrReasons, reason);
        const bool bInside = run.m_nNextMs != 0;
        const int64_t nNextMs = bInside ? run.m_nNextMs : nToMs;
        const int64_t nDistanceMs = std::max<int64_t>(nNextMs - run.m_nLastFailMs, 0);
        const bool bGap = CHistorySummary::IsGap(nDistanceMs, nUrlIntervalS);
        if (bInside && run.m_bNextFailed && !bGap)
            continue; // the next run goes on with this outage
        outage.m_nEndMs = run.m_nLastFailMs + (bGap ? 0 : nDistanceMs);
        outage.m_bOngoing = !bInside && !bGap;
        summary.m_arrOutages.push_back(std::move(outage));
        bInOutage = false;
    }
    if (!IsPlainHttp(strUrl))
        summary.m_nCertExpiry = m_nCertExpiry;
    return summary;
}
