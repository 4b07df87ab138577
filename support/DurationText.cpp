#include "support/DurationText.h"

namespace
{
// "2 h 5 min" (or "2 h" when the minor figure is 0), or with bTwoDigits "2 h 05 min".
std::string TwoUnitText(int64_t nMajor, const char* pszMajor, int64_t nMinor, const char* pszMinor,
                        bool bTwoDigits)
{
    std::string strText = std::to_string(nMajor) + " " + pszMajor;
    if (!bTwoDigits && nMinor == 0)
        return strText;
    strText += ' ';
    if (bTwoDigits && nMinor < 10)
        strText += '0';
    return strText + std::to_string(nMinor) + " " + pszMinor;
}
} // namespace

std::string DurationText(int64_t nMs, DurationPrecision nPrecision)
{
    const bool bRounded = nPrecision == DurationPrecision::Rounded;
    const int64_t nSeconds = nMs < 0 ? 0 : bRounded ? (nMs + 500) / 1000 : nMs / 1000;
    if (nSeconds < 60)
        return std::to_string(nSeconds) + " s";
    if (!bRounded)
    {
        if (nSeconds < 3600)
            return TwoUnitText(nSeconds / 60, "min", nSeconds % 60, "s", true);
        if (nSeconds < 86400)
            return TwoUnitText(nSeconds / 3600, "h", nSeconds % 3600 / 60, "min", true);
        return TwoUnitText(nSeconds / 86400, "d", nSeconds % 86400 / 3600, "h", true);
    }
    // Rounding may carry into the next unit (59 min 40 s is "1 h"), so each branch tests the
    // rounded figure.
    const int64_t nMinutes = (nSeconds + 30) / 60;
    if (nMinutes < 60)
        return std::to_string(nMinutes) + " min";
    if (nMinutes < 24 * 60)
        return TwoUnitText(nMinutes / 60, "h", nMinutes % 60, "min", false);
    const int64_t nHours = (nSeconds + 1800) / 3600;
    return TwoUnitText(nHours / 24, "d", nHours % 24, "h", false);
}
