#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include "platform/SessionBus.h"
#include "support/FileDescriptor.h"

namespace
{
const QString s_strObjectPath = QStringLiteral("/com/quorvex/Vantorel/Instance");
const QString s_strInterface = QStringLiteral("com.quorvex.Vantorel.Instance");
const QString s_strShow = QStringLiteral("Show");

// Answers Show on the instance's object path; the show itself runs on the context's thread.
class CInstanceObject : public QDBusVirtualObject
{
public:
    CInstanceObject(QObject* pContext, std::function<void()> fnShow)
        : m_pContext(pContext), m_fnShow(std::move(fnShow))
    {
    }
    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"com.quorvex.Vantorel.Instance\">"
                              "<method name=\"Show\"/></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != s_strInterface || message.member() != s_strShow)
            return false;
        connection.send(message.createReply());
        QMetaObject::invokeMethod(m_pContext, m_fnShow, Qt::QueuedConnection);
        return true;
    }

private:
    QObject* m_pContext;
    std::function<void()> m_fnShow;
};

std::string ErrnoText(const std::string& strWhat)
{
    return strWhat + ": " + std::strerror(errno);
}

bool FillAddress(sockaddr_un& address, const std::string& strPath)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

// The folder of mode 0700, made when missing; refused when it is someone else's or open to
// others.
bool PrivateFolder(const std::string& strFolder, std::string& strError)
{
    if (::mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        strError = ErrnoText("cannot make " + strFolder);
        return false;
    }
    struct stat info = {};
    if (::lstat(strFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    {
        strError = strFolder + " is not a private folder of this user";
        return false;
    }
    return true;
}
} // namespace

CSingleInstance::CSingleInstance(const std::string& strSettingsPath)
    : m_strSettingsPath(strSettingsPath)
{
}

CSingleInstance::~CSingleInstance()
{
    if (m_pObject)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(s_strObjectPath);
        bus.unregisterService(QString::fromStdString(m_strBusName));
    }
    m_pNotifier.reset();
    if (m_pListener)
    {
        m_pListener.reset();
        ::unlink(m_strSocketPath.c_str());
    }
}

std::string CSingleInstance::PathKey(const std::string& strSettingsPath)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(strSettingsPath),
                                                     QCryptographicHash::Sha256);
    return hash.left(8).toHex().toStdString();
}

std::string CSingleInstance::BusName(const std::string& strSettingsPath)
{
    // An element of a bus name may not start with a digit.
    return "com.quorvex.Vantorel.Instance.i" + PathKey(strSettingsPath);
}

std::string CSingleInstance::SocketPath(const std::string& strRuntimeDir,
                                        const std::string& strSettingsPath)
{
    if (strRuntimeDir.empty() || strRuntimeDir[0] != '/')
        return {};
    std::string strDir = strRuntimeDir;
    while (strDir.size() > 1 && strDir.back() == '/')
        strDir.pop_back();
    return strDir + "/com.quorvex.Vantorel/" + PathKey(strSettingsPath) + ".socket";
}

CSingleInstance::Claim CSingleInstance::TryClaim(std::function<void()> fnShow)
{
    m_fnShow = std::move(fnShow);
    if (HaveSessionBus() && QDBusConnection::sessionBus().isConnected())
        return ClaimBus();
    return ClaimSocket();
}

CSingleInstance::Claim CSingleInstance::ClaimBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString strName = QString::fromStdString(BusName(m_strSettingsPath));
    auto pObject = std::make_unique<CInstanceObject>(&m_context, [this] { m_fnShow(); });
    // The object first, so that a second start that finds the name finds it answering.
    if (!bus.registerVirtualObject(s_strObjectPath, pObject.get()))
    {
        m_strError = "cannot register " + s_strObjectPath.toStdString() + " on the session bus";
        return CLAIM_FIRST;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(strName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
    {
        m_pObject = std::move(pObject);
        m_strBusName = strName.toStdString();
        return CLAIM_FIRST;
    }
    bus.unregisterObject(s_strObjectPath);
    if (!reply.isValid())
    {
        m_strError = "cannot own " + strName.toStdString() +
                     " on the session bus: " + reply.error().message().toStdString();
        return CLAIM_FIRST;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(strName, s_strObjectPath, s_strInterface, s_strShow);
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return CLAIM_HANDED_OVER;
    m_strError = strName.toStdString() + " did not answer: " + answer.errorMessage().toStdString();
    return CLAIM_NO_ANSWER;
}

CSingleInstance::Claim CSingleInstance::ClaimSocket()
{
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string strPath = SocketPath(pszRuntime ? pszRuntime : "", m_strSettingsPath);
    if (strPath.empty())
        return CLAIM_FIRST;
    if (!PrivateFolder(strPath.substr(0, strPath.rfind('/')), m_strError))
        return CLAIM_FIRST;
    sockaddr_un address;
    if (!FillAddress(address, strPath))
    {
        m_strError = strPath + " is too long for a socket";
        return CLAIM_FIRST;
    }
    // Bound, or held by a listener, or stale (no listener): replaced, once.
    for (int nTry = 0; nTry < 2; ++nTry)
    {
        auto pListener = std::make_unique<CFileDescriptor>(
            ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const CFileDescriptor& listener = *pListener;
        if (listener.Get() < 0)
        {
            m_strError = ErrnoText("socket");
            return CLAIM_FIRST;
        }
        if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0)
        {
            if (::chmod(strPath.c_str(), 0600) != 0 || ::listen(listener.Get(), 4) != 0)
            {
                m_strError = ErrnoText("cannot listen on " + strPath);
                ::unlink(strPath.c_str());
                return CLAIM_FIRST;
            }
            m_pListener = std::move(pListener);
            m_strSocketPath = strPath;
            m_pNotifier =
                std::make_unique<QSocketNotifier>(m_pListener->Get(), QSocketNotifier::Read);
            QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, &m_context,
                             [this] { OnConnection(); });
            return CLAIM_FIRST;
        }
        if (errno != EADDRINUSE)
        {
            m_strError = ErrnoText("cannot bind " + strPath);
            return CLAIM_FIRST;
        }
        CFileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.Get() >= 0 &&
            ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                0)
        {
            // The holder shows its window and closes; its close is the answer.
            timeval bound = {kAnswerMs / 1000, (kAnswerMs % 1000) * 1000};
            ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            const char cShow = 'S';
            char cAnswer = 0;
            if (::send(client.Get(), &cShow, 1, MSG_NOSIGNAL) == 1 &&
                ::recv(client.Get(), &cAnswer, 1, 0) == 1 && cAnswer == 'S')
                return CLAIM_HANDED_OVER;
            m_strError = strPath + " did not answer";
            return CLAIM_NO_ANSWER;
        }
        if (errno != ECONNREFUSED || nTry > 0)
        {
            m_strError = ErrnoText("cannot reach " + strPath);
            return CLAIM_FIRST;
        }
        // Nobody listens: left over from a program that ended without removing it.
        struct stat info = {};
        if (::lstat(strPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            ::unlink(strPath.c_str()) != 0)
        {
            m_strError = ErrnoText("cannot replace " + strPath);
            return CLAIM_FIRST;
        }
    }
    return CLAIM_FIRST;
}

void CSingleInstance::OnConnection()
{
    for (;;)
    {
        CFileDescriptor peer(::accept4(m_pListener->Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.Get() < 0)
            return;
        // Only a peer of this user: the folder is private, and the peer's credentials say so.
        ucred credentials = {};
        socklen_t nLength = sizeof credentials;
        if (::getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) != 0 ||
            credentials.uid != ::geteuid())
            continue;
        timeval bound = {1, 0};
        ::setsockopt(peer.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char cRequest = 0;
        if (::recv(peer.Get(), &cRequest, 1, 0) != 1 || cRequest != 'S')
            continue;
        ::send(peer.Get(), &cRequest, 1, MSG_NOSIGNAL);
        QMetaObject::invokeMethod(&m_context, m_fnShow, Qt::QueuedConnection);
    }
}
