#pragma once

#include <functional>
#include <string>

// The desktop's store of secrets, by key. Every operation is asynchronous: its answer comes
// later, on the thread that asked and through that thread's event loop, never inside the call.
// An answer that can no longer be given (the store destroyed first) is dropped.
// Thread contract: one thread (the user-interface thread) calls and receives the answers.
class CSecretStore
{
public:
    enum Result
    {
        OK,
        // The store answered and holds nothing under the key.
        NOT_FOUND,
        // No answer that can be trusted: no service, locked, refused, timed out or any error.
        UNAVAILABLE,
    };
    // strValue: the secret on OK; strReason: why, on UNAVAILABLE (never holds a secret).
    using ReadDone = std::function<void(Result nResult, const std::string& strValue,
                                        const std::string& strReason)>;
    using Done = std::function<void(Result nResult, const std::string& strReason)>;

    virtual ~CSecretStore() = default;

    // Whether there is a store in this session at all (answered at once). Without one the
    // passwords stay with the key file and nothing is said; strWhyNot: why there is none.
    virtual bool IsPresent(std::string& strWhyNot)
    {
        (void)strWhyNot;
        return true;
    }

    virtual void Read(const std::string& strKey, ReadDone fnDone) = 0;
    virtual void Write(const std::string& strKey, const std::string& strValue, Done fnDone) = 0;
    // OK also when there was nothing to remove.
    virtual void Remove(const std::string& strKey, Done fnDone) = 0;
};
