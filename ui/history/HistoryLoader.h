#pragma once

#include "history/HistoryColumns.h"
#include "history/HistoryRecord.h"
#include "history/HistorySummary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CHistorySource;
class CPostedCall;
class QObject;

// Reads a span of history off the user-interface thread and hands it back there, with its
// figures and chart columns already computed. One query runs at a time per loader; a request
// made meanwhile waits, and a newer request supersedes an older one that has not been handed
// back. The thread that runs a query holds the source, so the source lives until Query returns
// even when the loader has gone; the user-interface thread never waits for it.
// Thread contract: construction, Request and destruction on the user-interface thread, which is
// also where results are delivered; the query thread takes CShared::m_lock only to take the
// next request and to post, never across Query.
class CHistoryLoader
{
public:
    // Fine chart columns computed per span; the chart merges them to its width.
    static constexpr int s_nFineColumns = 4096;
    // Rows a pixel column may hold for the rows to be read, and the most rows read at all.
    static constexpr size_t s_nRowsPerColumn = 64;
    static constexpr size_t s_nMaxRows = 1 << 18;

    struct CRequest
    {
        int64_t m_nFromMs = 0;
        int64_t m_nToMs = 0; // also the present, up to which the last outcome may hold
        int32_t m_nUrlIntervalS = 60;
        // The address whose history is read, as the rows keep it (no credentials).
        std::string m_strUrl;
        // The chart's width in pixel columns: the resolution the result needs.
        int32_t m_nColumns = 1024;
    };

    // A span as read: its outcomes, figures and fine columns, or why it could not be read.
    struct CResult
    {
        CRequest m_request;
        std::vector<CHistoryRecord> m_arrRecords;
        CHistorySummary m_summary;
        std::vector<CHistoryColumn> m_arrFine;
        // The addresses the file holds, the most recently written first.
        std::vector<std::string> m_arrUrls;
        // The history is still being summarised: the figures cover part of the span.
        bool m_bPartial = false;
        std::string m_strError; // empty when read
    };
    using Delivery = std::function<void(std::shared_ptr<const CResult>)>;

    // Results go to fnDeliver, run on pReceiver's thread while the loader exists.
    CHistoryLoader(QObject* pReceiver, std::shared_ptr<CHistorySource> pSource, Delivery fnDeliver);
    // Returns at once; a query still running finishes on its thread and its result is dropped.
    ~CHistoryLoader();
    CHistoryLoader(const CHistoryLoader&) = delete;
    CHistoryLoader& operator=(const CHistoryLoader&) = delete;

    void Request(const CRequest& request);
    // True from a request until its result (or a newer one's) has been delivered.
    bool IsLoading() const { return m_nDelivered != m_nLatest; }

    // The most rows a result holds for nColumns pixel columns: beyond, it is computed from the
    // store's buckets.
    static size_t MaxRows(int32_t nColumns);
    // The width of the buckets read for a span drawn in nColumns: the widest no wider than a
    // pixel column, else the finest.
    static int64_t BucketWidth(int64_t nFromMs, int64_t nToMs, int32_t nColumns);
    // The computation of a result, as the query thread runs it: the request's address (the most
    // recently written one when it names none, which m_request then names), from its rows when
    // they are at most MaxRows, else from its buckets (m_arrRecords then empty).
    static std::shared_ptr<CResult> Load(CHistorySource& source, const CRequest& request);
    // Writes the request's rows (its address and span) as CSV to strPath; runs off the
    // user-interface thread. False, saying why in strError, when they cannot be read or written;
    // nRows is set to the rows written.
    static bool ExportCsv(CHistorySource& source, const CRequest& request,
                          const std::string& strPath, int64_t& nRows, std::string& strError);

private:
    struct CShared;
    static void Run(std::shared_ptr<CShared> pShared);
    void Deliver(uint64_t nId, std::shared_ptr<const CResult> pResult);

    std::shared_ptr<CShared> m_pShared;
    Delivery m_fnDeliver;
    uint64_t m_nLatest = 0;
    uint64_t m_nDelivered = 0;
};
