#pragma once

#include <string>

// Protects stored passwords for the current user: libsodium secretbox with a random 32-byte key
// kept in a file of mode 0600 that only this user owns. A stored value is the base64 text of a
// versioned blob: marker, nonce, ciphertext.
// Thread contract: no shared state in memory; any thread, one object per caller. The key file is
// created without a race between processes or threads.
class CProtection
{
public:
    explicit CProtection(std::string strKeyFile);

    // The protected form of strPassword, creating the key file when there is none. False (and
    // strStored untouched) when no usable key exists: the password must then not be stored.
    bool Protect(const std::string& strPassword, std::string& strStored) const;

    enum OpenResult
    {
        OPEN_OK,
        // Not a value made by Protect (no marker): possibly a password in plain base64.
        OPEN_NOT_PROTECTED,
        // A protected value that cannot be opened, for the reason named.
        OPEN_NO_KEY,
        OPEN_KEY_REFUSED,
        OPEN_WRONG_KEY,
    };

    // Opens a value made by Protect with this user's key; strPassword is set only on OPEN_OK.
    // It never creates a key.
    OpenResult Open(const std::string& strStored, std::string& strPassword) const;

    // Open, reduced to whether it gave the password.
    bool Unprotect(const std::string& strStored, std::string& strPassword) const;

    // Why a protected value did not open, as a phrase for a message ("the key file ... is
    // missing"); empty for OPEN_OK and OPEN_NOT_PROTECTED.
    std::string Reason(OpenResult nResult) const;

private:
    std::string m_strKeyFile;
};
