#pragma once

#include "platform/SecretStore.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

// A keyring that answers only when the test says (or never), on the test's thread, and records
// every call as "read Password", "write Password=value" or "remove Password". Present
// unless the test says otherwise.
// Thread contract: one thread, the one the document's user-interface calls come from.
class CFakeSecretStore : public CSecretStore
{
public:
    bool IsPresent(std::string& strWhyNot) override
    {
        if (!m_bPresent)
            strWhyNot = "no keyring in the test";
        return m_bPresent;
    }
    void Read(const std::string& strKey, ReadDone fnDone) override
    {
        m_log.push_back("read " + strKey);
        m_pending.push_back({"read " + strKey, std::move(fnDone), nullptr});
    }
    void Write(const std::string& strKey, const std::string& strValue, Done fnDone) override
    {
        m_log.push_back("write " + strKey + "=" + strValue);
        m_pending.push_back({"write " + strKey, nullptr, std::move(fnDone)});
    }
    void Remove(const std::string& strKey, Done fnDone) override
    {
        m_log.push_back("remove " + strKey);
        m_pending.push_back({"remove " + strKey, nullptr, std::move(fnDone)});
    }

    // Answers the oldest call still unanswered that is strCall ("read Password"), or the newest
    // with bNewest; false when there is none.
    bool Answer(const std::string& strCall, Result nResult, const std::string& strValue = "",
                const std::string& strReason = "refused by the test", bool bNewest = false)
    {
        for (size_t i = 0; i < m_pending.size(); ++i)
        {
            auto it = bNewest ? m_pending.end() - 1 - i : m_pending.begin() + i;
            if (it->strCall != strCall)
                continue;
            CPending pending = std::move(*it);
            m_pending.erase(it);
            if (pending.fnRead)
                pending.fnRead(nResult, nResult == OK ? strValue : "",
                               nResult == UNAVAILABLE ? strReason : "");
            else
                pending.fnDone(nResult, nResult == UNAVAILABLE ? strReason : "");
            return true;
        }
        return false;
    }
    const std::vector<std::string>& Log() const { return m_log; }
    // False: the session has no keyring at all (as without a session bus).
    bool m_bPresent = true;

private:
    struct CPending
    {
        std::string strCall;
        ReadDone fnRead;
        Done fnDone;
    };
    std::vector<std::string> m_log;
    std::deque<CPending> m_pending;
};
