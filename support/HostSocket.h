#pragma once

#include <atomic>
#include <list>
#include <string>

#include "support/DummyFile.h"

// Resolves a host name or dotted IPv4 address into its dotted address, official name and
// aliases, keeping the results of the last successful lookup.
// Thread contract: an object is used by one thread at a time; the resolver calls are the
// thread-safe ones. s_nInstances is atomic, so objects may be made and destroyed on any thread.
class CHostSocket : public CDummyFile
{
public:
    CHostSocket();
    ~CHostSocket() override;

    // Resolves pszHost (null: absent). A text of digits and dots only is looked up in reverse,
    // anything else by name. On failure m_nErrorCode gets the resolver's code (HOST_NOT_FOUND 1,
    // TRY_AGAIN 2, NO_RECOVERY 3, NO_DATA 4) and the previous results stay; a success does not
    // reset m_nErrorCode. An absent text empties m_strAddress only.
    virtual void ResolveHost(const char* pszHost);

    // The two operations the derived classes fill in; nonzero means success.
    virtual int Open() = 0;
    virtual int Create() = 0;

    // True when pszText holds only digits and dots (an empty text too).
    static bool IsDottedAddress(const char* pszText);

    // The outcome of one lookup, apart from any object: what ResolveHost stores.
    struct CLookup
    {
        int32_t nError = 0;  // the resolver's code; 0 when it answered
        bool bFound = false; // an IPv4 entry came back
        std::string strAddress;
        std::string strHostName;
        std::list<std::string> listAliases;
    };
    // Looks strHost up: reverse for digits and dots, by name otherwise. Any thread.
    static CLookup LookUp(const std::string& strHost);

    std::string m_strAddress;
    std::string m_strHostName;
    std::list<std::string> m_listAliases;

    // Live objects of the whole family.
    static std::atomic<int> s_nInstances;

protected:
    // Stores a lookup's outcome the way ResolveHost does.
    void ApplyLookup(const CLookup& lookup);

private:
    // Linux has no sockets layer to start; these mark where it would happen.
    static void StartSocketLayer() {}
    static void StopSocketLayer() {}
};
