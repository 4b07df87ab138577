#include "ui/dialogs/IntegerText.h"

CIntegerText::ParseResult CIntegerText::Parse(const QString& strText, int64_t nMin, int64_t nMax,
                                              int64_t& nValue)
{
    const QString strTrimmed = strText.trimmed();
    qsizetype nPos = 0;
    bool bNegative = false;
    if (nPos < strTrimmed.size() && (strTrimmed[nPos] == '+' || strTrimmed[nPos] == '-'))
    {
        bNegative = strTrimmed[nPos] == '-';
        ++nPos;
    }
    if (bNegative && nMin >= 0)
        return PARSE_NOT_A_NUMBER;
    if (nPos == strTrimmed.size())
        return PARSE_NOT_A_NUMBER;
    // Accumulate as a magnitude with a cap, so that a long run of digits cannot overflow.
    const uint64_t nCap = uint64_t(INT64_MAX);
    uint64_t nMagnitude = 0;
    bool bTooBig = false;
    for (; nPos < strTrimmed.size(); ++nPos)
    {
        const QChar c = strTrimmed[nPos];
        if (c < '0' || c > '9')
            return PARSE_NOT_A_NUMBER;
        // Checked before the step, which would otherwise wrap past 2^64 for long texts.
        const uint64_t nDigit = uint64_t(c.unicode() - '0');
        if (!bTooBig && nMagnitude > (nCap - nDigit) / 10)
            bTooBig = true;
        if (!bTooBig)
            nMagnitude = nMagnitude * 10 + nDigit;
    }
    if (bTooBig)
        return PARSE_OUT_OF_RANGE;
    const int64_t nSigned = bNegative ? -int64_t(nMagnitude) : int64_t(nMagnitude);
    if (nSigned < nMin || nSigned > nMax)
        return PARSE_OUT_OF_RANGE;
    nValue = nSigned;
    return PARSE_OK;
}
