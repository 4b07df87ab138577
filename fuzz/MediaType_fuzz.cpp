// Feeds arbitrary Content-Type values to the media type split and checks what it gives.
#include "probe/MediaType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

void CheckTrimmedLower(const std::string& strText)
{
    for (const char ch : strText)
        Check(ch < 'A' || ch > 'Z');
    if (strText.empty())
        return;
    for (const char ch : {strText.front(), strText.back()})
        Check(ch != ' ' && ch != '\t');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string strValue(reinterpret_cast<const char*>(pData), nSize);
    const CMediaType media = CMediaType::Of(strValue);
    Check(media.m_strType.find(';') == std::string::npos);
    CheckTrimmedLower(media.m_strType);
    CheckTrimmedLower(media.m_strCharset);
    Check(media.m_strType.size() + media.m_strCharset.size() <= strValue.size());
    // The probe stores the value lower-cased; the split does not depend on the case.
    std::string strLower = strValue;
    for (char& ch : strLower)
    {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    const CMediaType lower = CMediaType::Of(strLower);
    Check(lower.m_strType == media.m_strType && lower.m_strCharset == media.m_strCharset);
    return 0;
}
