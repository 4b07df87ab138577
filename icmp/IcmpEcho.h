#pragma once

#include <cstdint>
#include <string>

#include "platform/EchoCancel.h"
#include "support/HostSocket.h"

class CPingResults;

// Sends one ICMP echo request to a host and says how it went: the number of replies, with the
// reason for a failure kept in m_nErrorCode.
// Thread contract: SendEcho and GetStatusText from one thread at a time (the monitor's worker);
// CancelEcho from any thread.
class CIcmpEcho : public CHostSocket
{
public:
    // Bytes of request data and the time-out of one echo.
    static constexpr uint16_t kRequestSize = 59;
    static constexpr uint32_t kTimeoutMilliseconds = 5000;

    // Failure codes stored besides the IP status codes of GetStatusText.
    static constexpr uint32_t kNoEchoFacility = 487; // neither kind of ICMP socket allowed
    static constexpr uint32_t kNoSocket = 6;         // a socket failed for another reason
    static constexpr uint32_t kSendException = 1064; // an exception inside the send
    static constexpr uint32_t kEchoCancelled = 995;  // CancelEcho cut the echo short

    CIcmpEcho();
    ~CIcmpEcho() override;

    // Nothing to open or create: each echo makes its own socket.
    int Open() override { return 1; }
    int Create() override { return 1; }

    // The text for an IP status code, or "Unknown error %lu" for any other code.
    virtual void GetStatusText(uint32_t nCode, std::string& strOut);
    // Resolves pszHost, sends one echo and waits up to 5 s for the reply. Returns the number of
    // replies (1) and fills pResults when given; 0 on failure, with the reason in m_nErrorCode.
    virtual uint32_t SendEcho(const char* pszHost, CPingResults* pResults);

    // Cuts short an echo in flight and fails every later one at once with kEchoCancelled.
    void CancelEcho() { m_cancel.Raise(); }

    static std::string FormatStatusText(uint32_t nCode);

    // Looks the host up on a helper thread and waits for it, so that CancelEcho also cuts a
    // lookup that hangs short (the helper then finishes on its own and its result is dropped).
    // An IPv6 address is its own result; a name gives the first address in the system's order,
    // IPv6 or IPv4.
    void ResolveHost(const char* pszHost) override;

    // The lookup ResolveHost runs: an IPv6 address as it is, a name whose first address is an
    // IPv6 one that address (in its usual written form, a link-local one with its zone), and
    // everything else as the base class looks it up. Any thread.
    static CLookup LookUpTarget(const std::string& strHost);

protected:
    CEchoCancel m_cancel;
};
