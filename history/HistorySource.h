#pragma once

#include "history/HistoryBucket.h"
#include "history/HistoryRecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What one read of a span of one address gives: its rows when they are few, else its buckets.
struct CHistorySpan
{
    // The addresses the history holds, the most recently written first.
    std::vector<std::string> m_arrUrls;
    // The address read: the one asked for, or the most recently written when none was.
    std::string m_strUrl;
    bool m_bRows = true;
    // The file's rows are still being summarised: the buckets hold only part of the span.
    bool m_bPartial = false;
    // m_bRows: every row of the address in the span, oldest first.
    std::vector<CHistoryRecord> m_arrRecords;
    // Otherwise: its buckets of m_nBucketMs that overlap the span, oldest first.
    int64_t m_nBucketMs = 0;
    std::vector<CHistoryBucket> m_arrBuckets;
};

// Reads the stored outcomes of a span, oldest first; throws a std::exception saying why when
// they cannot be read.
// Thread contract: Query, Read and ReadRows may wait on the disk, so they are never called on the
// user-interface thread; any other thread may call them.
class CHistorySource
{
public:
    // Rows handed to ReadRows at a time.
    static constexpr size_t s_nPageRows = 8192;

    virtual ~CHistorySource() = default;
    // Every row of the span, of every address.
    virtual std::vector<CHistoryRecord> Query(int64_t nFromMs, int64_t nToMs) = 0;
    // The span of strUrl (empty: the most recently written address): its rows when there are at
    // most nMaxRows, else its buckets nBucketMs wide (one of CHistoryBucket::s_arrWidthsMs).
    // This one computes it from a single Query; the store reads its summaries instead.
    virtual CHistorySpan Read(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                              size_t nMaxRows, int64_t nBucketMs);
    // The rows of strUrl (empty: the most recently written address) in the span, oldest first,
    // handed to fnPage at most s_nPageRows at a time until it returns false or none are left.
    virtual void ReadRows(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                          const std::function<bool(const std::vector<CHistoryRecord>&)>& fnPage);

    // The buckets nBucketMs wide of rows of one address (oldest first), as the store keeps them.
    static std::vector<CHistoryBucket> BucketsOf(const std::vector<CHistoryRecord>& arrRecords,
                                                 int64_t nBucketMs);
};
