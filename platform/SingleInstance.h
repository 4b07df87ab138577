#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

class CFileDescriptor;
class QDBusVirtualObject;
class QSocketNotifier;

// One running program per user and settings file. The first start claims a place named from a
// hash of the settings file's path: a well-known name on the session bus when the session names
// one, otherwise a socket (mode 0600, in a folder of mode 0700) under $XDG_RUNTIME_DIR. A later
// start finds it taken, asks the holder to show its window and ends. A socket that nobody
// listens on any more is left over from a program that died, and is replaced.
// Thread contract: the user-interface thread creates, calls and destroys it; the show request
// reaches fnShow through that thread's event loop, never after the object is gone.
class CSingleInstance
{
public:
    enum Claim
    {
        // This is the one instance (also when no place could be claimed: it runs as before).
        CLAIM_FIRST,
        // Another instance holds the place and was asked to show its window.
        CLAIM_HANDED_OVER,
        // Another instance holds the place and did not answer.
        CLAIM_NO_ANSWER,
    };

    // How long a second start waits for the first to answer.
    static constexpr int kAnswerMs = 5000;

    explicit CSingleInstance(const std::string& strSettingsPath);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Claims the place, or hands over to its holder. fnShow is called each time a later start
    // asks this one to show its window. Why a place could not be used goes to Error().
    Claim TryClaim(std::function<void()> fnShow);
    const std::string& Error() const { return m_strError; }

    // Sixteen hex digits of the SHA-256 of the path: the only part of the names below that
    // comes from the path.
    static std::string PathKey(const std::string& strSettingsPath);
    static std::string BusName(const std::string& strSettingsPath);
    // The socket under the runtime folder; empty when the folder is not an absolute path.
    static std::string SocketPath(const std::string& strRuntimeDir,
                                  const std::string& strSettingsPath);

private:
    Claim ClaimBus();
    Claim ClaimSocket();
    void OnConnection();

    const std::string m_strSettingsPath;
    std::string m_strError;
    std::function<void()> m_fnShow;
    // Context of the queued show calls, living on the user-interface thread.
    QObject m_context;
    std::unique_ptr<QDBusVirtualObject> m_pObject;
    std::string m_strBusName;
    std::unique_ptr<CFileDescriptor> m_pListener;
    std::string m_strSocketPath;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
