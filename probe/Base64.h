#pragma once

#include <string>
#include <string_view>

// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks) and the Basic credentials
// built on it. No state: callable from any thread.

// Encodes any bytes; the result has 4 * ceil(n / 3) characters.
std::string EncodeBase64(const std::string& strText);

// Decodes after leading spaces and tabs, up to the first character outside the alphabet
// ("=", a line end, a zero byte, any byte of 128 or more). Missing padding is accepted: a last
// group of three characters gives two bytes, of two one byte, of one nothing. The result ends
// at the first zero byte among the decoded bytes and is never longer than the input.
std::string DecodeBase64(std::string_view text);
// The same for a zero-terminated text; a null pointer decodes to an empty text.
std::string DecodeBase64(const char* szText);

// The value of an "Authorization" or "Proxy-Authorization" header: "Basic " and the encoding of
// user name, ":" and password joined as they are.
std::string MakeBasicCredentials(const std::string& strUserName, const std::string& strPassword);
