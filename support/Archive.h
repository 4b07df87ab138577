#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A binary archive over a byte buffer, in the layout of the classic framework archives: numbers
// little-endian, texts as a length prefix followed by their bytes.
// Thread contract: none; one archive is used by one thread at a time.
class CArchive
{
public:
    enum Mode
    {
        store,
        load,
    };

    // Thrown when loading runs past the end of the buffer or meets a layout it cannot read.
    class CArchiveException : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Storing appends to buffer; loading reads it from the start. The buffer must outlive the
    // archive.
    CArchive(std::vector<unsigned char>& buffer, Mode nMode);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_nMode == store; }
    bool IsLoading() const { return m_nMode == load; }

    CArchive& operator<<(uint8_t nValue);
    CArchive& operator<<(uint16_t nValue);
    CArchive& operator<<(uint32_t nValue);
    CArchive& operator<<(int32_t nValue);
    CArchive& operator<<(const std::string& strValue);

    CArchive& operator>>(uint8_t& nValue);
    CArchive& operator>>(uint16_t& nValue);
    CArchive& operator>>(uint32_t& nValue);
    CArchive& operator>>(int32_t& nValue);
    CArchive& operator>>(std::string& strValue);

    void Write(const void* pData, size_t nSize);
    void Read(void* pData, size_t nSize);

    // Bytes not yet read (loading).
    size_t GetRemaining() const { return m_buffer.size() - m_nPosition; }

private:
    std::vector<unsigned char>& m_buffer;
    Mode m_nMode;
    size_t m_nPosition = 0;
};
