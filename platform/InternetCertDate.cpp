#include "platform/InternetCertDate.h"

#include <cctype>
#include <chrono>
#include <cstring>

namespace
{
// A cursor over the text; each Take leaves it where it was when it fails.
class CScanner
{
public:
    explicit CScanner(const std::string& strText) : m_str(strText) {}

    size_t Position() const { return m_nPos; }
    void Rewind(size_t nPos) { m_nPos = nPos; }
    bool AtEnd() const { return m_nPos >= m_str.size(); }
    void SkipBlanks()
    {
        while (!AtEnd() && (m_str[m_nPos] == ' ' || m_str[m_nPos] == '\t'))
            ++m_nPos;
    }
    bool Take(char c)
    {
        if (AtEnd() || m_str[m_nPos] != c)
            return false;
        ++m_nPos;
        return true;
    }
    // Between nMin and nMax digits.
    bool TakeNumber(size_t nMin, size_t nMax, int& nValue)
    {
        size_t nEnd = m_nPos;
        int nResult = 0;
        while (nEnd < m_str.size() && nEnd - m_nPos < nMax &&
               std::isdigit(static_cast<unsigned char>(m_str[nEnd])))
            nResult = nResult * 10 + (m_str[nEnd++] - '0');
        if (nEnd - m_nPos < nMin)
            return false;
        m_nPos = nEnd;
        nValue = nResult;
        return true;
    }
    void SkipDigits()
    {
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(m_str[m_nPos])))
            ++m_nPos;
    }
    // A word of letters, compared without case.
    bool TakeWord(const char* pWord)
    {
        const size_t nLength = std::strlen(pWord);
        if (m_str.size() - m_nPos < nLength)
            return false;
        for (size_t i = 0; i < nLength; ++i)
        {
            if (std::tolower(static_cast<unsigned char>(m_str[m_nPos + i])) !=
                std::tolower(static_cast<unsigned char>(pWord[i])))
                return false;
        }
        m_nPos += nLength;
        return true;
    }

private:
    const std::string& m_str;
    size_t m_nPos = 0;
};

struct CDate
{
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
};

bool TakeMonthName(CScanner& scan, int& nMonth)
{
    static const char* const s_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
    {
        if (scan.TakeWord(s_months[i]))
        {
            nMonth = i + 1;
            return true;
        }
    }
    return false;
}

// HH:MM:SS with an optional fraction, which is dropped.
bool TakeClock(CScanner& scan, CDate& date)
{
    if (!scan.TakeNumber(1, 2, date.nHour) || !scan.Take(':') ||
        !scan.TakeNumber(2, 2, date.nMinute) || !scan.Take(':') ||
        !scan.TakeNumber(2, 2, date.nSecond))
        return false;
    if (scan.Take('.') || scan.Take(','))
        scan.SkipDigits();
    return true;
}

// "Jan  2 03:04:05 2027"
bool TakeNamedForm(CScanner& scan, CDate& date)
{
    if (!TakeMonthName(scan, date.nMonth))
        return false;
    scan.SkipBlanks();
    if (!scan.TakeNumber(1, 2, date.nDay))
        return false;
    scan.SkipBlanks();
    if (!TakeClock(scan, date))
        return false;
    scan.SkipBlanks();
    return scan.TakeNumber(4, 4, date.nYear);
}

// "2027-01-02 03:04:05" or with a T between date and time
bool TakeNumericForm(CScanner& scan, CDate& date)
{
    if (!scan.TakeNumber(4, 4, date.nYear) || !scan.Take('-') ||
        !scan.TakeNumber(1, 2, date.nMonth) || !scan.Take('-') || !scan.TakeNumber(1, 2, date.nDay))
        return false;
    if (!scan.Take('T'))
        scan.SkipBlanks();
    return TakeClock(scan, date);
}

// The zone's offset east of UTC in seconds.
bool TakeZone(CScanner& scan, int64_t& nOffset)
{
    scan.SkipBlanks();
    nOffset = 0;
    if (scan.AtEnd() || scan.TakeWord("GMT") || scan.TakeWord("UTC") || scan.Take('Z'))
        return true;
    int nSign = 0;
    if (scan.Take('+'))
        nSign = 1;
    else if (scan.Take('-'))
        nSign = -1;
    else
        return false;
    int nHours = 0;
    int nMinutes = 0;
    if (!scan.TakeNumber(2, 2, nHours))
        return false;
    scan.Take(':');
    if (!scan.TakeNumber(2, 2, nMinutes) || nHours > 23 || nMinutes > 59)
        return false;
    nOffset = nSign * (nHours * 3600 + nMinutes * 60);
    return true;
}
} // namespace

int64_t ParseCertDate(const std::string& strText)
{
    CScanner scan(strText);
    scan.SkipBlanks();
    CDate date;
    int64_t nOffset = 0;
    const size_t nStart = scan.Position();
    bool bDate = TakeNamedForm(scan, date);
    if (!bDate)
    {
        scan.Rewind(nStart);
        date = CDate();
        bDate = TakeNumericForm(scan, date);
    }
    if (!bDate || !TakeZone(scan, nOffset))
        return 0;
    scan.SkipBlanks();
    if (!scan.AtEnd())
        return 0;
    using namespace std::chrono;
    const year_month_day ymd{year{date.nYear}, month{static_cast<unsigned>(date.nMonth)},
                             day{static_cast<unsigned>(date.nDay)}};
    // A leap second (60) counts as the first second of the next minute.
    if (!ymd.ok() || date.nHour > 23 || date.nMinute > 59 || date.nSecond > 60)
        return 0;
    const int64_t nDays = sys_days(ymd).time_since_epoch().count();
    const int64_t nTime =
        nDays * 86400 + date.nHour * 3600 + date.nMinute * 60 + date.nSecond - nOffset;
    return nTime > 0 ? nTime : 0;
}
