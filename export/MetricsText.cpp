#include "export/MetricsText.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace
{

// A sample value to 15 significant digits (a time stamp keeps its milliseconds, a quotient
// of milliseconds drops the binary noise), never localised.
std::string Value(double dValue)
{
    char szText[64];
    const auto result =
        std::to_chars(szText, szText + sizeof szText, dValue, std::chars_format::general, 15);
    return std::string(szText, result.ptr);
}

std::string Value(int64_t nValue)
{
    return std::to_string(nValue);
}

class CWriter
{
public:
    explicit CWriter(const CMetricsSnapshot& snapshot)
        : m_strLabels("url=\"" + EscapeLabelValue(snapshot.m_strUrl) + "\",instance_name=\"" +
                      EscapeLabelValue(snapshot.m_strInstanceName) + "\"")
    {
    }

    void Family(const char* pszName, const char* pszType, const char* pszHelp)
    {
        m_strName = pszName;
        m_strText += std::string("# HELP ") + pszName + " " + pszHelp + "\n# TYPE " + pszName +
                     " " + pszType + "\n";
    }

    // A sample of the current family, with an extra label (name, value) when given.
    void Sample(const std::string& strValue, const char* pszLabel = nullptr,
                const char* pszLabelValue = nullptr)
    {
        m_strText += m_strName + "{" + m_strLabels;
        if (pszLabel)
            m_strText +=
                std::string(",") + pszLabel + "=\"" + EscapeLabelValue(pszLabelValue) + "\"";
        m_strText += "} " + strValue + "\n";
    }

    std::string Take() { return std::move(m_strText); }

private:
    const std::string m_strLabels;
    std::string m_strName;
    std::string m_strText;
};

double Seconds(double dMs)
{
    return dMs / 1000.0;
}

} // namespace

std::optional<CMetricsSnapshot::CPing> PingOfText(const std::string& strPingText)
{
    if (strPingText.empty())
        return std::nullopt;
    CMetricsSnapshot::CPing ping;
    long nMs = 0;
    int nEnd = 0;
    if (std::sscanf(strPingText.c_str(), "Reply %ld milliseconds%n", &nMs, &nEnd) == 1 &&
        nEnd == static_cast<int>(strPingText.size()))
    {
        ping.m_bSuccess = true;
        ping.m_nRoundTripMs = nMs;
    }
    return ping;
}

std::string EscapeLabelValue(const std::string& strValue)
{
    std::string strOut;
    strOut.reserve(strValue.size());
    for (const char c : strValue)
    {
        if (c == '\\')
            strOut += "\\\\";
        else if (c == '"')
            strOut += "\\\"";
        else if (c == '\n')
            strOut += "\\n";
        else
            strOut += c;
    }
    return strOut;
}

std::string FormatMetrics(const CMetricsSnapshot& snapshot)
{
    const CMetricsSnapshot::COutcome& outcome = snapshot.m_outcome;
    CWriter out(snapshot);
    out.Family("vantorel_up", "gauge",
               "Whether the last outcome was up: no error and HTTP status 200 (1) or not (0).");
    out.Sample(Value(int64_t{outcome.m_bUp ? 1 : 0}));
    out.Family("vantorel_disabled", "gauge", "Whether monitoring is disabled (1) or not (0).");
    out.Sample(Value(int64_t{snapshot.m_bDisabled ? 1 : 0}));
    out.Family("vantorel_http_status", "gauge",
               "HTTP status of the last outcome; 0 when no response was received.");
    out.Sample(Value(int64_t{outcome.m_nStatus}));
    out.Family("vantorel_error_code", "gauge",
               "Error number of the last outcome (an HTTP status other than 200 or an internet "
               "error number); 0 without an error.");
    out.Sample(Value(int64_t{outcome.m_nErrorCode}));
    out.Family("vantorel_retrieval_seconds", "gauge", "Retrieval time of the last outcome.");
    out.Sample(Value(Seconds(outcome.m_nRetrievalMs)));
    out.Family("vantorel_phase_seconds", "gauge",
               "Time of each phase of the last outcome's fetch.");
    const CFetchPhases& phases = outcome.m_phases;
    for (const auto& [pszPhase, dMs] :
         {std::pair{"lookup", phases.m_dLookupMs}, std::pair{"connect", phases.m_dConnectMs},
          std::pair{"tls", phases.m_dTlsMs}, std::pair{"first_byte", phases.m_dFirstByteMs},
          std::pair{"transfer", phases.m_dTransferMs}})
        out.Sample(Value(Seconds(dMs)), "phase", pszPhase);
    out.Family("vantorel_outcomes_total", "counter", "Outcomes since start, by result.");
    out.Sample(Value(snapshot.m_nSuccesses), "result", "success");
    out.Sample(Value(snapshot.m_nFailures), "result", "failure");
    out.Family("vantorel_last_outcome_timestamp_seconds", "gauge",
               "When the last outcome was taken, in seconds since 1970 UTC.");
    out.Sample(Value(static_cast<double>(outcome.m_nTimeMs) / 1000.0));
    if (outcome.m_bHttps && outcome.m_nCertExpiry != 0)
    {
        out.Family("vantorel_certificate_expiry_timestamp_seconds", "gauge",
                   "When the server's certificate ends, in seconds since 1970 UTC.");
        out.Sample(Value(outcome.m_nCertExpiry));
    }
    if (snapshot.m_ping)
    {
        if (snapshot.m_ping->m_bSuccess)
        {
            out.Family("vantorel_ping_round_trip_seconds", "gauge",
                       "Round-trip time of the latest echo reply while pinging after a failure.");
            out.Sample(Value(Seconds(static_cast<double>(snapshot.m_ping->m_nRoundTripMs))));
        }
        out.Family("vantorel_ping_success", "gauge",
                   "Whether the latest echo while pinging after a failure was answered (1) or "
                   "not (0).");
        out.Sample(Value(int64_t{snapshot.m_ping->m_bSuccess ? 1 : 0}));
    }
    return out.Take();
}
