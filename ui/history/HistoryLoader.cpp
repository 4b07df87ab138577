#include "ui/history/HistoryLoader.h"

#include "history/HistoryCsv.h"
#include "history/HistorySource.h"
#include "ui/PostedCall.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

struct CHistoryLoader::CShared
{
    std::shared_ptr<CHistorySource> m_pSource;
    std::shared_ptr<CPostedCall> m_pPosted;
    CHistoryLoader* m_pLoader = nullptr; // used only on the receiver's thread, in posted calls

    std::mutex m_lock;
    std::optional<CRequest> m_pending;
    uint64_t m_nPendingId = 0;
    bool m_bRunning = false;
};

CHistoryLoader::CHistoryLoader(QObject* pReceiver, std::shared_ptr<CHistorySource> pSource,
                               Delivery fnDeliver)
    : m_pShared(std::make_shared<CShared>()), m_fnDeliver(std::move(fnDeliver))
{
    m_pShared->m_pSource = std::move(pSource);
    m_pShared->m_pPosted = CPostedCall::Create(pReceiver);
    m_pShared->m_pLoader = this;
}

CHistoryLoader::~CHistoryLoader()
{
    // From here on nothing is delivered; the query thread sees the detach and ends after Query.
    m_pShared->m_pPosted->Detach();
    std::lock_guard<std::mutex> guard(m_pShared->m_lock);
    m_pShared->m_pending.reset();
}

size_t CHistoryLoader::MaxRows(int32_t nColumns)
{
    return std::min(s_nMaxRows, s_nRowsPerColumn * size_t(std::max(nColumns, 1)));
}

int64_t CHistoryLoader::BucketWidth(int64_t nFromMs, int64_t nToMs, int32_t nColumns)
{
    const int64_t nColumnMs = std::max<int64_t>(nToMs - nFromMs, 0) / std::max(nColumns, 1);
    int64_t nWidthMs = CHistoryBucket::s_arrWidthsMs[0];
    for (const int64_t nWidth : CHistoryBucket::s_arrWidthsMs)
        if (nWidth <= nColumnMs)
            nWidthMs = nWidth;
    return nWidthMs;
}

std::shared_ptr<CHistoryLoader::CResult> CHistoryLoader::Load(CHistorySource& source,
                                                              const CRequest& request)
{
    auto pResult = std::make_shared<CResult>();
    pResult->m_request = request;
    CHistorySpan span;
    try
    {
        span = source.Read(request.m_strUrl, request.m_nFromMs, request.m_nToMs,
                           MaxRows(request.m_nColumns),
                           BucketWidth(request.m_nFromMs, request.m_nToMs, request.m_nColumns));
    }
    catch (const std::exception& e)
    {
        pResult->m_strError = e.what();
        return pResult;
    }
    pResult->m_arrUrls = std::move(span.m_arrUrls);
    pResult->m_bPartial = span.m_bPartial;
    pResult->m_request.m_strUrl = span.m_strUrl;
    if (span.m_bRows)
    {
        pResult->m_arrRecords = std::move(span.m_arrRecords);
        pResult->m_summary = CHistorySummary::Compute(pResult->m_arrRecords, request.m_nToMs,
                                                      request.m_nUrlIntervalS);
        pResult->m_arrFine = CHistoryColumns::Bin(pResult->m_arrRecords, request.m_nFromMs,
                                                  request.m_nToMs, s_nFineColumns);
        return pResult;
    }
    CHistoryBucket whole;
    for (const CHistoryBucket& bucket : span.m_arrBuckets)
        whole.Append(bucket);
    pResult->m_summary = whole.Summary(request.m_nToMs, request.m_nUrlIntervalS, span.m_strUrl);
    pResult->m_arrFine =
        CHistoryColumns::Bin(span.m_arrBuckets, request.m_nFromMs, request.m_nToMs, s_nFineColumns);
    return pResult;
}

bool CHistoryLoader::ExportCsv(CHistorySource& source, const CRequest& request,
                               const std::string& strPath, int64_t& nRows, std::string& strError)
{
    nRows = 0;
    try
    {
        return CHistoryCsv::Write(
            strPath,
            [&](const CHistoryCsv::PageSink& fnSink)
            { source.ReadRows(request.m_strUrl, request.m_nFromMs, request.m_nToMs, fnSink); },
            nRows, strError);
    }
    catch (const std::exception& e)
    {
        strError = e.what();
        nRows = 0;
        return false;
    }
}

void CHistoryLoader::Request(const CRequest& request)
{
    const uint64_t nId = ++m_nLatest;
    if (!m_pShared->m_pSource)
    {
        auto pResult = std::make_shared<CResult>();
        pResult->m_request = request;
        pResult->m_strError = "no history is kept";
        m_pShared->m_pPosted->Post([this, nId, pResult] { Deliver(nId, pResult); });
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_pShared->m_lock);
        m_pShared->m_pending = request;
        m_pShared->m_nPendingId = nId;
        if (m_pShared->m_bRunning)
            return;
        m_pShared->m_bRunning = true;
    }
    try
    {
        std::thread(&CHistoryLoader::Run, m_pShared).detach();
    }
    catch (const std::system_error& e)
    {
        {
            std::lock_guard<std::mutex> guard(m_pShared->m_lock);
            m_pShared->m_bRunning = false;
            m_pShared->m_pending.reset();
        }
        auto pResult = std::make_shared<CResult>();
        pResult->m_request = request;
        pResult->m_strError = e.what();
        m_pShared->m_pPosted->Post([this, nId, pResult] { Deliver(nId, pResult); });
    }
}

void CHistoryLoader::Run(std::shared_ptr<CShared> pShared)
{
    // Bounded by the requests made: each turn takes the pending one, and the loop ends when
    // none is left or the loader has gone.
    for (;;)
    {
        CRequest request;
        uint64_t nId = 0;
        {
            std::lock_guard<std::mutex> guard(pShared->m_lock);
            if (!pShared->m_pending || !pShared->m_pPosted->IsAttached())
            {
                pShared->m_bRunning = false;
                return;
            }
            request = *pShared->m_pending;
            nId = pShared->m_nPendingId;
            pShared->m_pending.reset();
        }
        std::shared_ptr<const CResult> pResult = Load(*pShared->m_pSource, request);
        {
            std::lock_guard<std::mutex> guard(pShared->m_lock);
            // A newer request waits: this result would only be replaced.
            if (pShared->m_pending)
                continue;
        }
        CShared* pRaw = pShared.get();
        pShared->m_pPosted->Post([pRaw, nId, pResult = std::move(pResult)]() mutable
                                 { pRaw->m_pLoader->Deliver(nId, std::move(pResult)); });
    }
}

void CHistoryLoader::Deliver(uint64_t nId, std::shared_ptr<const CResult> pResult)
{
    if (nId != m_nLatest)
        return;
    m_nDelivered = nId;
    m_fnDeliver(std::move(pResult));
}
