#pragma once

#include "probe/UrlScheme.h"

#include <cstdint>
#include <string>

// A typed address split into scheme, user information, host, port and path. A value object
// without locking: build it on any thread and hand it on by reference; the receiver copies what
// it needs.
class CUrlParts
{
public:
    // Parses strUrl unless it is empty; an empty text leaves the defaults and error code 0.
    explicit CUrlParts(const std::string& strUrl = std::string());

    // Splits strUrl into the fields. False, with m_nErrorCode set to the refusal code, when the
    // text is refused (a text holding a control character always is); fields written before the
    // refusal keep their values and are not to be used.
    bool Parse(std::string strUrl);

    std::uint32_t m_nErrorCode = 0; // 0 when accepted, otherwise 1
    // Case as typed; an IPv6 literal without its brackets, a zone after '%' ("fe80::1%eth0").
    std::string m_strHost;
    std::string m_strPath; // empty, or "/" followed by at least one character
    std::uint16_t m_nPort = 80;
    UrlScheme m_nScheme = UrlScheme::Http;

    // The "user[:password]@" written before the host, percent-decoded; after "user:" a '/',
    // '?' or '#' may stand as typed when an '@' and the host follow. m_bUserInfo: the text
    // held one (even an empty one); m_bPassword: it held the ':' (the password may be empty).
    bool m_bUserInfo = false;
    bool m_bPassword = false;
    std::string m_strUserName;
    std::string m_strPassword;
    // The text without its user information and the '@' after it, otherwise as typed: what
    // the program keeps and shows of an accepted address. Empty for an empty or refused text.
    std::string m_strAddress;

private:
    void ParseScheme(std::string& strRest);
    void ParseUserInfo(std::string& strRest);
    bool TakeUserInfo(std::string& strRest);
    void ParseHostAndPath(std::string& strRest);
    void ParsePort();
    void ParseBracketedHost(std::string& strRest);
    void ApplyPortText(const std::string& strPort);
};
