#pragma once

#include <string>

// The body of a page in the charset its Content-Type names, made into the UTF-8 that the form
// shows. A charset that no decoder here knows leaves the bytes as they are, as for a page that
// names none. No state: any thread.
class CBodyCharset
{
public:
    // strBody: the bytes of the page (or their beginning); strCharset: the Content-Type's
    // charset parameter, lower-cased, empty for none.
    static std::string ToUtf8(const std::string& strBody, const std::string& strCharset);
};
