// Feeds arbitrary texts to the reader of certificate dates, which a server's certificate
// supplies, and checks that a date read is never negative and that it reads back the same when
// written again in both of libcurl's forms.
#include "platform/InternetCertDate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

std::string Format(int64_t nTime, const char* pszFormat)
{
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm parts{};
    if (!gmtime_r(&t, &parts))
        return {};
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, pszFormat, &parts);
    return std::string(buffer, n);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    const int64_t nTime = ParseCertDate(strText);
    Check(nTime >= 0);
    // Years past 9999 have no four-digit form to write back.
    if (nTime > 0 && nTime < 253402300800)
    {
        Check(ParseCertDate(Format(nTime, "%Y-%m-%d %H:%M:%S GMT")) == nTime);
        Check(ParseCertDate(Format(nTime, "%b %e %H:%M:%S %Y GMT")) == nTime);
    }
    return 0;
}
