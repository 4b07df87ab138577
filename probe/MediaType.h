#pragma once

#include <string>

// A Content-Type value split into its media type and its charset parameter, both lower-cased
// and without the blanks around them ("text/html; Charset=\"UTF-8\"" gives "text/html" and
// "utf-8"). A plain value.
struct CMediaType
{
    std::string m_strType;    // type/subtype; empty when the value is empty
    std::string m_strCharset; // the charset parameter's value; empty when there is none

    static CMediaType Of(const std::string& strContentType);

    // What the probe reads as text: a page of HTML, whatever its parameters.
    bool IsTextBody() const { return m_strType == "text/html"; }
};
