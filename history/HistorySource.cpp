#include "history/HistorySource.h"

#include <algorithm>
#include <utility>

namespace
{
// The addresses of the rows, the one of the newest row first.
std::vector<std::string> UrlsOf(const std::vector<CHistoryRecord>& arrRecords)
{
    std::vector<std::string> arrUrls;
    for (auto it = arrRecords.rbegin(); it != arrRecords.rend(); ++it)
        if (std::find(arrUrls.begin(), arrUrls.end(), it->m_strUrl) == arrUrls.end())
            arrUrls.push_back(it->m_strUrl);
    return arrUrls;
}

std::vector<CHistoryRecord> RowsOf(std::vector<CHistoryRecord> arrRecords,
                                   const std::string& strUrl)
{
    arrRecords.erase(std::remove_if(arrRecords.begin(), arrRecords.end(),
                                    [&](const CHistoryRecord& r) { return r.m_strUrl != strUrl; }),
                     arrRecords.end());
    return arrRecords;
}
} // namespace

CHistorySpan CHistorySource::Read(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                                  size_t nMaxRows, int64_t nBucketMs)
{
    CHistorySpan span;
    std::vector<CHistoryRecord> arrRecords = Query(nFromMs, nToMs);
    span.m_arrUrls = UrlsOf(arrRecords);
    span.m_strUrl = strUrl.empty() && !span.m_arrUrls.empty() ? span.m_arrUrls.front() : strUrl;
    arrRecords = RowsOf(std::move(arrRecords), span.m_strUrl);
    if (arrRecords.size() <= nMaxRows)
    {
        span.m_arrRecords = std::move(arrRecords);
        return span;
    }
    span.m_bRows = false;
    span.m_nBucketMs = nBucketMs;
    span.m_arrBuckets = BucketsOf(arrRecords, nBucketMs);
    return span;
}

void CHistorySource::ReadRows(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                              const std::function<bool(const std::vector<CHistoryRecord>&)>& fnPage)
{
    std::vector<CHistoryRecord> arrRecords = Query(nFromMs, nToMs);
    const std::vector<std::string> arrUrls = UrlsOf(arrRecords);
    if (arrUrls.empty())
        return;
    arrRecords = RowsOf(std::move(arrRecords), strUrl.empty() ? arrUrls.front() : strUrl);
    std::vector<CHistoryRecord> arrPage;
    for (size_t i = 0; i < arrRecords.size(); i += s_nPageRows)
    {
        arrPage.assign(arrRecords.begin() + std::ptrdiff_t(i),
                       arrRecords.begin() +
                           std::ptrdiff_t(std::min(i + s_nPageRows, arrRecords.size())));
        if (!fnPage(arrPage))
            return;
    }
}

std::vector<CHistoryBucket> CHistorySource::BucketsOf(const std::vector<CHistoryRecord>& arrRecords,
                                                      int64_t nBucketMs)
{
    std::vector<CHistoryBucket> arrBuckets;
    for (const CHistoryRecord& record : arrRecords)
    {
        const int64_t nStartMs = CHistoryBucket::StartOf(record.m_nTimeMs, nBucketMs);
        if (arrBuckets.empty() || arrBuckets.back().m_nStartMs != nStartMs)
        {
            arrBuckets.emplace_back();
            arrBuckets.back().m_nStartMs = nStartMs;
            arrBuckets.back().m_nWidthMs = nBucketMs;
        }
        arrBuckets.back().Add(record);
    }
    return arrBuckets;
}
