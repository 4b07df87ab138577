#pragma once

#include <cstdint>
#include <string>

// The address handed to libcurl, built from parts that libcurl must take as they are: the host
// only as a host, the object only as a request target. No state; any thread.

// A host name (letters, digits, '-', '.', '_', and the bytes of an international name), a
// dotted address or an IPv6 address. A text holding anything else ('@', '?', '#', '/', a
// space, a '%'...) is no host and would be read as credentials, a port or a path.
bool IsInternetHostText(const std::string& strHost);

// The request target for strObject: cut at a fragment, begun with '/', and with every byte
// that may not stand in a request target percent-encoded. A '%' followed by two hex digits is
// an escape already and stays.
std::string EncodeRequestTarget(const std::string& strObject);

// "scheme://host:port/target". Throws CInternetException: 12007 for a host text that is no
// host (as a name that does not resolve), 12005 for an address too long to request.
std::string MakeInternetUrl(const std::string& strScheme, const std::string& strHost,
                            uint16_t nPort, const std::string& strObject);
