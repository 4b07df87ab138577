#pragma once

// How the time of one attempt divides, in milliseconds: name lookup, connect, TLS handshake,
// waiting for the first byte, and the transfer of the rest. The five add up to the attempt's
// time as the internet layer measured it, which the retrieval time covers. On a kept-alive
// connection the first three are 0, without TLS its phase is 0, and an attempt that failed
// leaves the rest of its time to the phase it failed in. A plain value.
struct CFetchPhases
{
    double m_dLookupMs = 0;
    double m_dConnectMs = 0;
    double m_dTlsMs = 0;
    double m_dFirstByteMs = 0;
    double m_dTransferMs = 0;

    double Total() const
    {
        return m_dLookupMs + m_dConnectMs + m_dTlsMs + m_dFirstByteMs + m_dTransferMs;
    }
};
