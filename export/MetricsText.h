#pragma once

#include "probe/FetchPhases.h"

#include <cstdint>
#include <optional>
#include <string>

// What one textfile shows: the labels, the last outcome, the counts since start and the ping
// while pinging. A plain value.
struct CMetricsSnapshot
{
    // The last outcome, without its body.
    struct COutcome
    {
        bool m_bUp = false; // CUrlOutcome::IsUp
        int32_t m_nStatus = 0;
        int32_t m_nErrorCode = 0;
        int32_t m_nRetrievalMs = 0;
        CFetchPhases m_phases;
        int64_t m_nTimeMs = 0;     // when it was taken, ms since 1970 UTC
        int64_t m_nCertExpiry = 0; // s since 1970 UTC; 0: none
        bool m_bHttps = false;
    };

    // The latest echo while pinging: replied or not, and the round trip of a reply.
    struct CPing
    {
        bool m_bSuccess = false;
        int64_t m_nRoundTripMs = 0;
    };

    std::string m_strUrl;
    std::string m_strInstanceName;
    bool m_bDisabled = false;
    COutcome m_outcome;
    int64_t m_nSuccesses = 0;
    int64_t m_nFailures = 0;
    std::optional<CPing> m_ping;
};

// The ping of the document's ping text: a reply ("Reply N milliseconds") or a failure text;
// none for an empty text (not pinging, or no echo yet).
std::optional<CMetricsSnapshot::CPing> PingOfText(const std::string& strPingText);

// A label value as the text exposition format writes it between its quotes: backslash, double
// quote and line feed escaped.
std::string EscapeLabelValue(const std::string& strValue);

// The snapshot in the Prometheus text exposition format (version 0.0.4): each family with its
// # HELP and # TYPE lines, every sample labelled url and instance_name, ending in a line feed.
std::string FormatMetrics(const CMetricsSnapshot& snapshot);
