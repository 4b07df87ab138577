#pragma once

#include "platform/SecretStore.h"

#include <memory>
#include <string>

class QObject;

// The secret store over QtKeychain, which speaks to the desktop's Secret Service (libsecret,
// opened at run time). Never falls back to a plain file. QtKeychain reports a locked collection
// as "entry not found" on a read and as success on a removal that removed nothing: both are
// checked against the service's own search (locked items are listed apart) and then answer
// UNAVAILABLE. Without a session bus (no address and none in the runtime folder, or one that
// does not answer) IsPresent says there is no keyring and every answer is UNAVAILABLE: no bus
// is launched for it. An operation not answered within nTimeoutMs (a keyring that hangs:
// libsecret itself waits on) answers UNAVAILABLE, and its late answer is dropped.
// Thread contract: created, called and destroyed on the user-interface thread, whose event
// loop delivers the answers; the jobs run one after the other in QtKeychain's queue.
class CSecretKeychain : public CSecretStore
{
public:
    static constexpr int kDefaultTimeoutMs = 25000;

    explicit CSecretKeychain(const std::string& strService = "Vantorel",
                             int nTimeoutMs = kDefaultTimeoutMs);
    ~CSecretKeychain() override;
    CSecretKeychain(const CSecretKeychain&) = delete;
    CSecretKeychain& operator=(const CSecretKeychain&) = delete;

    // A session bus that the session names and that answers; otherwise there is no keyring.
    bool IsPresent(std::string& strWhyNot) override;
    void Read(const std::string& strKey, ReadDone fnDone) override;
    void Write(const std::string& strKey, const std::string& strValue, Done fnDone) override;
    void Remove(const std::string& strKey, Done fnDone) override;

private:
    // Answers fnLocked when the service lists an item under strKey as locked, fnElse otherwise
    // (also when the search itself fails, with its reason).
    void WhenLocked(const std::string& strKey, std::function<void()> fnLocked,
                    std::function<void(const std::string& strSearchError)> fnElse);

    std::string m_strService;
    int m_nTimeoutMs;
    // Receives the jobs' answers; with it go the answers still to come.
    std::unique_ptr<QObject> m_pContext;
};
