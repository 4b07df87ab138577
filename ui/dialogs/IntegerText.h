#pragma once

#include <cstdint>

#include <QString>

// Reads a whole number from the text of a numeric field: blanks around it, an optional sign,
// then decimal digits and nothing else. Stateless.
class CIntegerText
{
public:
    enum ParseResult
    {
        PARSE_OK,
        PARSE_NOT_A_NUMBER,
        PARSE_OUT_OF_RANGE,
    };

    // A minus sign is only a number when nMin is below 0; a text that is a number but lies
    // outside nMin..nMax is out of range.
    static ParseResult Parse(const QString& strText, int64_t nMin, int64_t nMax, int64_t& nValue);
};
