#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CUrlOutcome;

// What a watcher of the program (the tray, the notifications) needs to know, as one value: the
// address, whether monitoring is on, the last outcome's summary, the ping text and the count.
// A plain value: the document keeps one under its lock and hands out copies.
struct CWatchState
{
    enum State
    {
        STATE_NONE, // no address yet, or no outcome of it since start or Send
        STATE_UP,
        STATE_DOWN,
        STATE_DISABLED,
    };

    // The summary of one outcome, without its body.
    struct COutcome
    {
        bool m_bUp = false; // CUrlOutcome::IsUp
        int32_t m_nStatus = 0;
        int32_t m_nErrorCode = 0;
        std::string m_strErrorName; // the form's error text; empty without an error
        int64_t m_nTimeStamp = 0;   // s since 1970 UTC (the form's Time)
        int32_t m_nRetrievalMs = 0;
        int64_t m_nCertExpiry = 0; // s since 1970 UTC; 0: none

        static COutcome Of(const CUrlOutcome& outcome);
        bool operator==(const COutcome&) const = default;
    };

    // The document's address as the URL parser keeps it, without user information; empty:
    // none, or one the parser refuses.
    std::string m_strUrl;
    bool m_bDisabled = false;
    // The last outcome of this address since start or Send.
    std::optional<COutcome> m_lastOutcome;
    std::string m_strPingText;
    int32_t m_nSuccessCount = 0;
    // Why a saved password could not be read (its credentials are withheld); empty: none is.
    std::string m_strPasswordNotice;

    // Disabled first; then none, up or down by the last outcome.
    State GetState() const;
    bool operator==(const CWatchState&) const = default;
};
