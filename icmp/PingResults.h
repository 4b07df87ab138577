#pragma once

#include <cstdint>
#include <string>

#include "platform/EchoReply.h"

class CArchive;

// What one ICMP echo reply says: who answered, the round-trip time and the reply's
// time-to-live. A value; no shared state.
class CPingResults
{
public:
    static constexpr const char* kClassName = "CPingResults";
    static constexpr uint32_t kSchema = 1;

    CPingResults();
    CPingResults(const CPingResults& other);
    explicit CPingResults(const CPingResults* pOther);
    explicit CPingResults(const CEchoReply& reply);
    explicit CPingResults(const CEchoReply* pReply);
    virtual ~CPingResults();

    virtual const char* GetRuntimeClassName() const { return kClassName; }
    // Stores or loads the address, the round-trip time (4 bytes) and the time-to-live (1 byte).
    virtual void Serialize(CArchive& ar);

    // Guarded: no reply, or a failure while reading it, leaves an empty record.
    virtual void SetFromReply(const CEchoReply* pReply);
    virtual void SetFromReplyUnguarded(const CEchoReply& reply);
    // Guarded: no record, or a failure while copying, leaves an empty record.
    virtual void Copy(const CPingResults* pOther);
    virtual void CopyUnguarded(const CPingResults& other);
    virtual void Empty();

    CPingResults& operator=(const CPingResults& other);

    // Address of the host that replied: dotted, or an IPv6 address in its usual form.
    std::string m_strAddress;
    // Milliseconds.
    uint32_t m_nRoundTripTime = 0;
    uint8_t m_nTimeToLive = 0;
};
