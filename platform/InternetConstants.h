#pragma once

#include <cstddef>
#include <cstdint>

// Numbers of the internet layer's interface: access types, flags, options, header queries and
// the error numbers it reports.

constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;

constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000;
constexpr uint32_t INTERNET_FLAG_DONT_CACHE = 0x04000000;
constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000;
constexpr uint32_t INTERNET_FLAG_NO_COOKIES = 0x00080000;

constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr uint32_t INTERNET_OPTION_CONNECT_RETRIES = 3;
constexpr uint32_t INTERNET_OPTION_CONNECT_BACKOFF = 4;
constexpr uint32_t INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;
constexpr uint32_t INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;

constexpr uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

constexpr uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
constexpr uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr uint32_t HTTP_QUERY_LAST_MODIFIED = 11;
constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;

// An exchange ends as a time-out once this many receive time-outs have passed since its
// connection was made, however steadily bytes arrive (none with a receive time-out of 0).
constexpr int INTERNET_OVERALL_RECEIVE_TIMEOUTS = 10;

// The port of an HTTP proxy address that names none.
constexpr uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;

// Defaults of a new session.
constexpr uint32_t INTERNET_DEFAULT_CONNECT_TIMEOUT = 10000;
constexpr uint32_t INTERNET_DEFAULT_SEND_TIMEOUT = 30000;
constexpr uint32_t INTERNET_DEFAULT_RECEIVE_TIMEOUT = 30000;
constexpr uint32_t INTERNET_DEFAULT_CONNECT_BACKOFF = 0;
constexpr uint32_t INTERNET_DEFAULT_CONNECT_RETRIES = 3;

// The longest address requested. libcurl builds a request of at most 1 MiB, the request
// line and the headers together; this leaves the headers ample room.
constexpr size_t INTERNET_MAX_URL_LENGTH = 256 * 1024;

// A body is kept up to this size; the rest is not read.
constexpr uint64_t INTERNET_MAX_BODY = 64ull * 1024 * 1024;

constexpr uint32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr uint32_t ERROR_FTP_DROPPED = 12111;
constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
