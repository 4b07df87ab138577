#pragma once

#include <cstdint>
#include <string>

// A change of the watched address's state, with what its notification says. A plain value:
// built on the URL worker, read on the user-interface thread.
struct CStateChange
{
    enum Kind
    {
        Down, // up to down, or the first outcome after start or Send when it is down
        Up    // down to up
    };

    Kind m_nKind = Down;
    std::string m_strHost;      // from the outcome's URL; the URL itself when it does not parse
    std::string m_strErrorText; // Down: the error text, or "HTTP status N" without an error
    int32_t m_nErrorCode = 0;   // Down: the outcome's error number; 0 without an error
    std::string m_strTime;      // local "%H:%M:%S" of the outcome
    int32_t m_nStatus = 0;      // the outcome's HTTP status
    int64_t m_nDownMs = 0;      // Up: from the first down outcome to this one
    uint64_t m_nGeneration = 0; // the tracker's generation when it was taken

    // "Vantorel: <host> is down" or "<host> is up again after 12 min".
    std::string Summary() const;
    // Down: the error in plain words (the error text for a number without them) and the time;
    // Up: the time and the status.
    std::string Body() const;

    // A duration as the notification writes it: DurationText, rounded ("42 s", "12 min",
    // "2 h 5 min", "3 d 4 h").
    static std::string DurationText(int64_t nMs);
};
