#pragma once

#include "history/HistoryRecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The figures of one span of history, computed from its outcomes (oldest first). A plain value.
//
// Each outcome's state holds until the next outcome. Where the program was not running there is
// no outcome for a while: a distance of more than twice the URL interval, and at least two
// minutes, is a gap, and the outcome before a gap holds for nothing. The last outcome holds
// until the end of the span unless that distance is a gap too.
class CHistorySummary
{
public:
    // A run of failures with no success and no gap between them.
    struct COutage
    {
        int64_t m_nStartMs = 0;      // the first failure
        int64_t m_nEndMs = 0;        // the next success, or where the last failure stops holding
        int32_t m_nFailures = 0;     // outcomes in the run
        std::string m_strFirstError; // the first failure's error text
        bool m_bOngoing = false;     // still failing at the end of the span
        // The first failure's error number.
        int32_t m_nFirstErrorCode = 0;
        // Each distinct reason the run failed for, in the order they first appeared.
        struct CReason
        {
            int32_t m_nErrorCode = 0; // what the plain words are found by
            int32_t m_nStatus = 0;
            std::string m_strErrorText; // as the form shows it
            int64_t m_nFirstMs = 0;
            int32_t m_nCount = 0;
        };
        std::vector<CReason> m_arrReasons;

        int64_t LengthMs() const { return m_nEndMs - m_nStartMs; }
    };

    // Computes every figure in one pass over the outcomes and a selection over the successes.
    // nToMs is the end of the span; nUrlIntervalS the URL interval the gaps are measured by.
    static CHistorySummary Compute(const std::vector<CHistoryRecord>& arrRecords, int64_t nToMs,
                                   int32_t nUrlIntervalS);

    // The gap rule, for the distance between two consecutive outcomes.
    static bool IsGap(int64_t nDistanceMs, int32_t nUrlIntervalS);
    // The total time of one outcome: the sum of its phases, else its retrieval time when the
    // phases were not measured.
    static double TotalMs(const CHistoryRecord& record);
    // Whole days left from nNowMs until nExpiryS (s since 1970), rounded down; negative once
    // expired.
    static int64_t DaysLeft(int64_t nExpiryS, int64_t nNowMs);

    // Up time over covered time in percent; -1 when no time is covered.
    double UptimePercent() const;

    int64_t m_nRecords = 0;
    int64_t m_nFailures = 0;
    int64_t m_nCoveredMs = 0; // time held by some outcome, gaps left out
    int64_t m_nUpMs = 0;      // of that, time held by successes
    int64_t m_nGaps = 0;
    // Of the total times of the successes; -1 without a success.
    double m_dMedianMs = -1;
    double m_dP95Ms = -1;
    std::vector<COutage> m_arrOutages;
    // The certificate end (s since 1970) of the newest outcome for the newest outcome's URL that
    // carried one; 0: none (a plain http address, or no certificate seen).
    int64_t m_nCertExpiry = 0;
};
