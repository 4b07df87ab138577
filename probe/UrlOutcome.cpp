#include "probe/UrlOutcome.h"

#include "support/LocalTime.h"

#include <cstdio>
#include <ctime>
#include <utility>

CUrlOutcome::CUrlOutcome(CHttpResult result, int32_t nErrorCode, const std::string& strErrorName,
                         int64_t nTimeMs)
    : m_result(std::move(result)), m_nErrorCode(nErrorCode), m_nTimeMs(nTimeMs)
{
    if (nErrorCode == 0)
        return;
    m_strErrorName = strErrorName;
    m_strErrorText = strErrorName + " : " + std::to_string(nErrorCode);
}

std::string CUrlOutcome::TimeOfDayText(int64_t nTimeStamp)
{
    return LocalTimeOfDay(static_cast<std::time_t>(nTimeStamp));
}

std::string CUrlOutcome::RetrievalTimeText(int32_t nMs)
{
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%02ld", static_cast<long>(nMs / 1000),
                  static_cast<long>((nMs % 1000) / 10));
    return text;
}
