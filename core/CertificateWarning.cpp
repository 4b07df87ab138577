#include "core/CertificateWarning.h"

#include <ctime>

namespace
{
std::optional<std::string> Sentence(const std::string& strSubject, int64_t nCertExpiry,
                                    int64_t nNow, int32_t nWarningDays)
{
    if (nCertExpiry == 0)
        return std::nullopt;
    const int64_t nDays = CCertificateWarning::DaysLeft(nCertExpiry, nNow);
    if (nDays >= nWarningDays)
        return std::nullopt;
    const std::string strDate = CCertificateWarning::DateText(nCertExpiry);
    if (nCertExpiry <= nNow)
        return strSubject + " ended on " + strDate;
    if (nDays == 0)
        return strSubject + " ends within a day, on " + strDate;
    return strSubject + " ends in " + std::to_string(nDays) + (nDays == 1 ? " day" : " days") +
           ", on " + strDate;
}
} // namespace

std::optional<std::string> CCertificateWarning::Feed(const std::string& strHost,
                                                     int64_t nCertExpiry, int64_t nNow)
{
    if (nCertExpiry == 0)
        return std::nullopt;
    std::optional<std::string> text = TextOf(strHost, nCertExpiry, nNow, m_nWarningDays);
    if (!text)
    {
        m_nLastShown.reset();
        return std::nullopt;
    }
    if (m_nLastShown && nNow - *m_nLastShown < kDaySeconds)
        return std::nullopt;
    m_nLastShown = nNow;
    return text;
}

int64_t CCertificateWarning::DaysLeft(int64_t nCertExpiry, int64_t nNow)
{
    const int64_t nLeft = nCertExpiry - nNow;
    return nLeft >= 0 ? nLeft / kDaySeconds : -((-nLeft + kDaySeconds - 1) / kDaySeconds);
}

std::optional<std::string> CCertificateWarning::TextOf(const std::string& strHost,
                                                       int64_t nCertExpiry, int64_t nNow,
                                                       int32_t nWarningDays)
{
    return Sentence("Certificate of " + strHost, nCertExpiry, nNow, nWarningDays);
}

std::optional<std::string> CCertificateWarning::TrayLineOf(int64_t nCertExpiry, int64_t nNow,
                                                           int32_t nWarningDays)
{
    return Sentence("Certificate", nCertExpiry, nNow, nWarningDays);
}

std::string CCertificateWarning::DateText(int64_t nTime)
{
    static const char* const s_arrMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    const std::time_t t = static_cast<std::time_t>(nTime);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return std::string();
    return std::to_string(local.tm_mday) + " " + s_arrMonths[local.tm_mon] + " " +
           std::to_string(local.tm_year + 1900);
}
