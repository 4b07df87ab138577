#pragma once

#include <cstdint>
#include <string>

// Why an outcome failed, in plain words, for the places where the program speaks for itself
// (notifications, the tray, the History window); the form, the log and the history file keep
// the status names. No state: callable from any thread.

// The words alone: an HTTP status's standard reason phrase ("Internal Server Error"), or what
// an internet error number means ("connection refused"); null for a number without words.
const char* GetReasonWords(std::uint32_t nCode);

// The words with the system's own name and number after them:
//   an HTTP status:  "HTTP 500 Internal Server Error (HTTP_STATUS_SERVER_ERROR)", or
//                    "HTTP 429 Too Many Requests" for a status without a name;
//   an error number: "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)".
// Empty for 0, a negative value and a number without words: the caller shows the name and
// number as it did before.
std::string GetPlainReason(std::int32_t nCode);
