#pragma once

#include <cstdint>

// The root of the host-socket family: it only keeps the code of the last failure.
// Thread contract: none; an object is used by one thread at a time.
class CDummyFile
{
public:
    CDummyFile() = default;
    CDummyFile(const CDummyFile&) = delete;
    CDummyFile& operator=(const CDummyFile&) = delete;
    virtual ~CDummyFile() { m_nErrorCode = 0; }

    virtual int32_t GetLastErrorCode() { return m_nErrorCode; }

    // The last failure: a resolver code or whatever a derived class stores; 0 after construction.
    int32_t m_nErrorCode = 0;
};
