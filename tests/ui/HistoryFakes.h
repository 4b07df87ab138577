#pragma once

#include "history/HistorySource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A history with scripted outcomes. Query returns those in [nFromMs, nToMs]; while blocked it
// waits until released (bounded, so a failing test cannot hang), as a slow disk would.
// Thread contract: every member takes m_lock; Query runs on the window's query thread.
class CScriptedHistory final : public CHistorySource
{
public:
    explicit CScriptedHistory(std::vector<CHistoryRecord> arrRecords = {})
        : m_arrRecords(std::move(arrRecords))
    {
    }

    std::vector<CHistoryRecord> Query(int64_t nFromMs, int64_t nToMs) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrSpans.emplace_back(nFromMs, nToMs);
        m_queryThread = std::this_thread::get_id();
        ++m_nInQuery;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_bBlocked; });
        --m_nInQuery;
        m_changed.notify_all();
        auto begin =
            std::lower_bound(m_arrRecords.begin(), m_arrRecords.end(), nFromMs,
                             [](const CHistoryRecord& r, int64_t n) { return r.m_nTimeMs < n; });
        auto end =
            std::upper_bound(begin, m_arrRecords.end(), nToMs,
                             [](int64_t n, const CHistoryRecord& r) { return n < r.m_nTimeMs; });
        return std::vector<CHistoryRecord>(begin, end);
    }

    void Block()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bBlocked = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bBlocked = false;
        m_changed.notify_all();
    }
    // Waits (bounded) until nCount queries have begun.
    bool WaitForQueries(size_t nCount, int nTimeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                                  [&] { return m_arrSpans.size() >= nCount; });
    }
    int InQuery()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_nInQuery;
    }
    std::vector<std::pair<int64_t, int64_t>> Spans()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_arrSpans;
    }
    std::thread::id QueryThread()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_queryThread;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const std::vector<CHistoryRecord> m_arrRecords; // oldest first
    std::vector<std::pair<int64_t, int64_t>> m_arrSpans;
    std::thread::id m_queryThread;
    int m_nInQuery = 0;
    bool m_bBlocked = false;
};

// Outcomes every nIntervalMs over [nFromMs, nToMs] as a real address gives them: phases that
// vary, a slow spell, an outage of five outcomes a third of the way in, and the program not
// running for a while (no outcomes) from 55% to 65% of the span. Deterministic.
inline std::vector<CHistoryRecord> DemoHistory(int64_t nFromMs, int64_t nToMs, int64_t nIntervalMs,
                                               const std::string& strUrl = "https://example.test/")
{
    std::vector<CHistoryRecord> records;
    const int64_t nSpanMs = nToMs - nFromMs;
    const size_t nCount = size_t(nSpanMs / std::max<int64_t>(nIntervalMs, 1)) + 1;
    records.reserve(nCount);
    const int64_t nOutageMs = nFromMs + nSpanMs / 3;
    const int64_t nGapFromMs = nFromMs + nSpanMs * 55 / 100;
    const int64_t nGapToMs = nFromMs + nSpanMs * 65 / 100;
    uint32_t nSeed = 12345;
    const auto Next = [&nSeed]
    {
        nSeed = nSeed * 1103515245u + 12345u;
        return double((nSeed >> 8) & 0xffff) / 65535.0;
    };
    for (size_t i = 0; i < nCount; ++i)
    {
        const int64_t nAtMs = nFromMs + int64_t(i) * nIntervalMs;
        if (nAtMs >= nGapFromMs && nAtMs < nGapToMs)
            continue;
        CHistoryRecord record;
        record.m_nTimeMs = nAtMs;
        record.m_strUrl = strUrl;
        record.m_nCertExpiry = 1830297600; // 2028-01-01
        if (nAtMs >= nOutageMs && nAtMs < nOutageMs + 5 * nIntervalMs)
        {
            record.m_nErrorCode = 12029;
            record.m_strErrorText = "ERROR_INTERNET_CANNOT_CONNECT : 12029";
            record.m_nRetrievalMs = 21;
            records.push_back(std::move(record));
            continue;
        }
        const double dPhase = double(nAtMs - nFromMs) / double(std::max<int64_t>(nSpanMs, 1));
        // A slow spell around 80% of the span.
        const double dSlow = dPhase > 0.78 && dPhase < 0.84 ? 2.5 : 1.0;
        // At a minute apart most servers have closed the idle connection: a new one mostly.
        const bool bNewConnection = i % 4 != 0;
        record.m_nStatus = 200;
        record.m_phases.m_dLookupMs = bNewConnection ? 4 + 6 * Next() : 0;
        record.m_phases.m_dConnectMs = bNewConnection ? 18 + 10 * Next() : 0;
        record.m_phases.m_dTlsMs = bNewConnection ? 35 + 15 * Next() : 0;
        record.m_phases.m_dFirstByteMs = (60 + 40 * Next()) * dSlow;
        record.m_phases.m_dTransferMs = (10 + 25 * Next()) * dSlow;
        record.m_nRetrievalMs = int32_t(record.m_phases.Total());
        record.m_nLength = 5120;
        record.m_nBytesRead = 5120;
        records.push_back(std::move(record));
    }
    return records;
}
