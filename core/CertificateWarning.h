#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The warning of a certificate that ends within the warning days or has ended: its texts, and
// when to notify of it, at the first outcome that shows it and once a day after while it
// lasts. A certificate outside the warning days (renewed, another address) ends the warning:
// the next one is new. Times are s since 1970 UTC; days left are whole days, rounded towards
// minus infinity, as the History window counts them.
// Thread contract: none (a plain value); the notifier uses it on the user-interface thread.
class CCertificateWarning
{
public:
    static constexpr int64_t kDaySeconds = 86400;

    explicit CCertificateWarning(int32_t nWarningDays = 14) : m_nWarningDays(nWarningDays) {}
    void SetWarningDays(int32_t nDays) { m_nWarningDays = nDays; }

    // The notification for an outcome taken at nNow whose certificate ends at nCertExpiry
    // (0: none, which changes nothing), when one is due.
    std::optional<std::string> Feed(const std::string& strHost, int64_t nCertExpiry, int64_t nNow);
    // A new target: the next warning is shown at once.
    void Restart() { m_nLastShown.reset(); }

    // Whole days left, negative once ended.
    static int64_t DaysLeft(int64_t nCertExpiry, int64_t nNow);
    // "Certificate of <host> ends in 9 days, on 3 January 2027" / "… ended on 3 January 2027";
    // none outside the warning days or without a certificate.
    static std::optional<std::string> TextOf(const std::string& strHost, int64_t nCertExpiry,
                                             int64_t nNow, int32_t nWarningDays);
    // The tray's line, the same without the host: "Certificate ends in 9 days, on …".
    static std::optional<std::string> TrayLineOf(int64_t nCertExpiry, int64_t nNow,
                                                 int32_t nWarningDays);
    // The local date, "3 January 2027", in English whatever the locale.
    static std::string DateText(int64_t nTime);

private:
    int32_t m_nWarningDays;
    // When the warning was last shown; none while there is none.
    std::optional<int64_t> m_nLastShown;
};
