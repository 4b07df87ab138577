#pragma once

#include "probe/SharedBody.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The outcome of one fetch. A plain value; whoever holds one guards it.
class CFetchResult
{
public:
    static constexpr int32_t KIND_FTP = 1;
    static constexpr int32_t KIND_HTTP = 2;
    static constexpr int32_t BODY_NONE = 0;
    static constexpr int32_t BODY_TEXT = 1;
    static constexpr int32_t BODY_BYTES = 2;

    explicit CFetchResult(int32_t nKind = KIND_HTTP) : m_nKind(nKind) {}
    virtual ~CFetchResult() = default;
    CFetchResult(const CFetchResult&) = default;
    CFetchResult& operator=(const CFetchResult&) = default;

    int32_t m_nKind;
    // The body, shared by the copies of a record (probe/SharedBody.h): as bytes, and as text
    // (each chunk up to a zero byte).
    CSharedBody<std::vector<uint8_t>> m_arrBody;
    CSharedBody<std::string> m_strBody;

    int32_t m_nStatus = 0;        // 0 when no status was received
    int32_t m_nBytesRead = 0;     // every body byte read, also those kept out of the text
    int64_t m_timeStamp = 0;      // seconds since 1970-01-01 UTC
    int32_t m_nRetrievalTime = 0; // ms
    int32_t m_nBodyKind = BODY_NONE;
};
