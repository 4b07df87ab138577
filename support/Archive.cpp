#include "support/Archive.h"

#include <cstring>

namespace
{
template <typename T> void StoreLittleEndian(CArchive& ar, T nValue)
{
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<uint64_t>(nValue) >> (8 * i)) & 0xFF);
    ar.Write(bytes, sizeof bytes);
}

template <typename T> T LoadLittleEndian(CArchive& ar)
{
    unsigned char bytes[sizeof(T)];
    ar.Read(bytes, sizeof bytes);
    uint64_t nValue = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        nValue |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return static_cast<T>(nValue);
}
} // namespace

CArchive::CArchive(std::vector<unsigned char>& buffer, Mode nMode)
    : m_buffer(buffer), m_nMode(nMode)
{
}

void CArchive::Write(const void* pData, size_t nSize)
{
    if (!IsStoring())
        throw CArchiveException("archive is not storing");
    const auto* p = static_cast<const unsigned char*>(pData);
    m_buffer.insert(m_buffer.end(), p, p + nSize);
}

void CArchive::Read(void* pData, size_t nSize)
{
    if (!IsLoading())
        throw CArchiveException("archive is not loading");
    if (nSize > GetRemaining())
        throw CArchiveException("archive ends early");
    if (nSize)
        std::memcpy(pData, m_buffer.data() + m_nPosition, nSize);
    m_nPosition += nSize;
}

CArchive& CArchive::operator<<(uint8_t nValue)
{
    StoreLittleEndian(*this, nValue);
    return *this;
}

CArchive& CArchive::operator<<(uint16_t nValue)
{
    StoreLittleEndian(*this, nValue);
    return *this;
}

CArchive& CArchive::operator<<(uint32_t nValue)
{
    StoreLittleEndian(*this, nValue);
    return *this;
}

CArchive& CArchive::operator<<(int32_t nValue)
{
    StoreLittleEndian(*this, static_cast<uint32_t>(nValue));
    return *this;
}

// The length prefix: one byte below 0xFF; 0xFF and a word below 0xFFFE; 0xFF, 0xFFFF and a
// double word below 0xFFFFFFFF; beyond that 0xFFFFFFFF and a quad word.
CArchive& CArchive::operator<<(const std::string& strValue)
{
    const uint64_t nLength = strValue.size();
    if (nLength < 0xFF)
        *this << static_cast<uint8_t>(nLength);
    else
    {
        *this << static_cast<uint8_t>(0xFF);
        if (nLength < 0xFFFE)
            *this << static_cast<uint16_t>(nLength);
        else
        {
            *this << static_cast<uint16_t>(0xFFFF);
            if (nLength < 0xFFFFFFFF)
                *this << static_cast<uint32_t>(nLength);
            else
            {
                *this << static_cast<uint32_t>(0xFFFFFFFF);
                StoreLittleEndian(*this, nLength);
            }
        }
    }
    Write(strValue.data(), strValue.size());
    return *this;
}

CArchive& CArchive::operator>>(uint8_t& nValue)
{
    nValue = LoadLittleEndian<uint8_t>(*this);
    return *this;
}

CArchive& CArchive::operator>>(uint16_t& nValue)
{
    nValue = LoadLittleEndian<uint16_t>(*this);
    return *this;
}

CArchive& CArchive::operator>>(uint32_t& nValue)
{
    nValue = LoadLittleEndian<uint32_t>(*this);
    return *this;
}

CArchive& CArchive::operator>>(int32_t& nValue)
{
    nValue = static_cast<int32_t>(LoadLittleEndian<uint32_t>(*this));
    return *this;
}

CArchive& CArchive::operator>>(std::string& strValue)
{
    uint64_t nLength = LoadLittleEndian<uint8_t>(*this);
    if (nLength == 0xFF)
    {
        nLength = LoadLittleEndian<uint16_t>(*this);
        // 0xFFFE marks a wide-character text, which these archives never hold.
        if (nLength == 0xFFFE)
            throw CArchiveException("wide-character text in archive");
        if (nLength == 0xFFFF)
        {
            nLength = LoadLittleEndian<uint32_t>(*this);
            if (nLength == 0xFFFFFFFF)
                nLength = LoadLittleEndian<uint64_t>(*this);
        }
    }
    // Checked before allocating, so that a corrupt prefix cannot ask for gigabytes.
    if (nLength > GetRemaining())
        throw CArchiveException("archive ends early");
    std::string strLoaded(static_cast<size_t>(nLength), '\0');
    Read(strLoaded.data(), strLoaded.size());
    strValue.swap(strLoaded);
    return *this;
}
