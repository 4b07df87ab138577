#pragma once

#include <cstdint>

// The six connection settings of the URL monitor. A negative value leaves the internet
// layer's own value in force. A plain value; whoever holds one guards it.
struct CSessionParameters
{
    int32_t m_nConnectTimeout = -1;     // ms
    int32_t m_nDataSendTimeout = -1;    // ms without a byte sent
    int32_t m_nDataReceiveTimeout = -1; // ms without a byte received
    int32_t m_nConnectBackoff = -1;     // ms between connect tries
    int32_t m_nConnectRetries = -1;     // connect tries in all
    int32_t m_nFileGetRetries = 1;      // attempts of one fetch

    // The probe takes both retry counts between 1 and this, whatever their source.
    static constexpr int32_t MAX_RETRIES = 100;

    bool operator==(const CSessionParameters&) const = default;
};
