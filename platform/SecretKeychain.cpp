#include "platform/SecretKeychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "platform/SessionBus.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace
{

// QtKeychain's schema keeps the key as "user" and the service as "server".
const char* const kAttributeKey = "user";
const char* const kAttributeService = "server";
// A search answers at once or the service is in trouble; the jobs keep libsecret's own bound.
constexpr int kSearchTimeoutMs = 5000;

QString ToQ(const std::string& strText)
{
    return QString::fromStdString(strText);
}

std::string Reason(const QKeychain::Job& job)
{
    const std::string strText = job.errorString().toStdString();
    return strText.empty() ? "error " + std::to_string(int(job.error())) : strText;
}

// Without a session bus libsecret would launch one (dbus-launch); there is then no keyring.
const char* const kNoBus = "no session bus";

// The first of the answer and the time-out reaches fnDone; what comes after it is dropped.
CSecretStore::ReadDone FirstOf(QObject* pContext, int nTimeoutMs, CSecretStore::ReadDone fnDone)
{
    auto pAnswered = std::make_shared<bool>(false);
    QTimer::singleShot(nTimeoutMs, pContext,
                       [pAnswered, fnDone, nTimeoutMs]
                       {
                           if (!std::exchange(*pAnswered, true))
                               fnDone(CSecretStore::UNAVAILABLE, {},
                                      "the keyring did not answer within " +
                                          std::to_string(nTimeoutMs) + " ms");
                       });
    return [pAnswered, fnDone](CSecretStore::Result nResult, const std::string& strValue,
                               const std::string& strReason)
    {
        if (!std::exchange(*pAnswered, true))
            fnDone(nResult, strValue, strReason);
    };
}

CSecretStore::Done FirstOf(QObject* pContext, int nTimeoutMs, CSecretStore::Done fnDone)
{
    CSecretStore::ReadDone fnRead =
        FirstOf(pContext, nTimeoutMs,
                [fnDone](CSecretStore::Result nResult, const std::string&,
                         const std::string& strReason) { fnDone(nResult, strReason); });
    return [fnRead](CSecretStore::Result nResult, const std::string& strReason)
    { fnRead(nResult, {}, strReason); };
}

template <class Job> Job* NewJob(const std::string& strService, const std::string& strKey)
{
    auto* pJob = new Job(ToQ(strService));
    pJob->setAutoDelete(true);
    // A keyring that does not answer must never turn into a password in a plain file.
    pJob->setInsecureFallback(false);
    pJob->setKey(ToQ(strKey));
    return pJob;
}

} // namespace

CSecretKeychain::CSecretKeychain(const std::string& strService, int nTimeoutMs)
    : m_strService(strService), m_nTimeoutMs(nTimeoutMs), m_pContext(std::make_unique<QObject>())
{
}

CSecretKeychain::~CSecretKeychain() = default;

bool CSecretKeychain::IsPresent(std::string& strWhyNot)
{
    if (!HaveSessionBus())
    {
        strWhyNot = kNoBus;
        return false;
    }
    // An address with nothing behind it is no bus either; Qt keeps the first connection.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        return true;
    const std::string strError = bus.lastError().message().toStdString();
    strWhyNot = strError.empty() ? "the session bus does not answer" : strError;
    return false;
}

void CSecretKeychain::Read(const std::string& strKey, ReadDone fnDone)
{
    if (!HaveSessionBus())
    {
        QTimer::singleShot(0, m_pContext.get(), [fnDone] { fnDone(UNAVAILABLE, {}, kNoBus); });
        return;
    }
    fnDone = FirstOf(m_pContext.get(), m_nTimeoutMs, std::move(fnDone));
    auto* pJob = NewJob<QKeychain::ReadPasswordJob>(m_strService, strKey);
    QObject::connect(pJob, &QKeychain::Job::finished, m_pContext.get(),
                     [this, strKey, fnDone = std::move(fnDone)](QKeychain::Job* pFinished)
                     {
                         const auto* pRead = static_cast<QKeychain::ReadPasswordJob*>(pFinished);
                         if (pFinished->error() == QKeychain::NoError)
                         {
                             const QByteArray value = pRead->binaryData();
                             fnDone(OK, std::string(value.constData(), size_t(value.size())), {});
                             return;
                         }
                         if (pFinished->error() != QKeychain::EntryNotFound)
                         {
                             fnDone(UNAVAILABLE, {}, Reason(*pFinished));
                             return;
                         }
                         WhenLocked(
                             strKey, [fnDone] { fnDone(UNAVAILABLE, {}, "the keyring is locked"); },
                             [fnDone](const std::string& strSearchError)
                             {
                                 if (strSearchError.empty())
                                     fnDone(NOT_FOUND, {}, {});
                                 else
                                     fnDone(UNAVAILABLE, {}, strSearchError);
                             });
                     });
    pJob->start();
}

void CSecretKeychain::Write(const std::string& strKey, const std::string& strValue, Done fnDone)
{
    if (!HaveSessionBus())
    {
        QTimer::singleShot(0, m_pContext.get(), [fnDone] { fnDone(UNAVAILABLE, kNoBus); });
        return;
    }
    fnDone = FirstOf(m_pContext.get(), m_nTimeoutMs, std::move(fnDone));
    auto* pJob = NewJob<QKeychain::WritePasswordJob>(m_strService, strKey);
    pJob->setTextData(QString::fromUtf8(strValue.data(), qsizetype(strValue.size())));
    QObject::connect(pJob, &QKeychain::Job::finished, m_pContext.get(),
                     [fnDone = std::move(fnDone)](QKeychain::Job* pFinished)
                     {
                         if (pFinished->error() == QKeychain::NoError)
                             fnDone(OK, {});
                         else
                             fnDone(UNAVAILABLE, Reason(*pFinished));
                     });
    pJob->start();
}

void CSecretKeychain::Remove(const std::string& strKey, Done fnDone)
{
    if (!HaveSessionBus())
    {
        QTimer::singleShot(0, m_pContext.get(), [fnDone] { fnDone(UNAVAILABLE, kNoBus); });
        return;
    }
    fnDone = FirstOf(m_pContext.get(), m_nTimeoutMs, std::move(fnDone));
    auto* pJob = NewJob<QKeychain::DeletePasswordJob>(m_strService, strKey);
    QObject::connect(pJob, &QKeychain::Job::finished, m_pContext.get(),
                     [this, strKey, fnDone = std::move(fnDone)](QKeychain::Job* pFinished)
                     {
                         if (pFinished->error() != QKeychain::NoError &&
                             pFinished->error() != QKeychain::EntryNotFound)
                         {
                             fnDone(UNAVAILABLE, Reason(*pFinished));
                             return;
                         }
                         // A locked collection lets the removal succeed without removing anything.
                         WhenLocked(
                             strKey, [fnDone] { fnDone(UNAVAILABLE, "the keyring is locked"); },
                             [fnDone](const std::string& strSearchError) {
                                 fnDone(strSearchError.empty() ? OK : UNAVAILABLE, strSearchError);
                             });
                     });
    pJob->start();
}

void CSecretKeychain::WhenLocked(const std::string& strKey, std::function<void()> fnLocked,
                                 std::function<void(const std::string&)> fnElse)
{
    using Attributes = QMap<QString, QString>;
    static const QMetaType s_registered = qDBusRegisterMetaType<Attributes>();
    (void)s_registered;
    const Attributes attributes{{QString::fromLatin1(kAttributeKey), ToQ(strKey)},
                                {QString::fromLatin1(kAttributeService), ToQ(m_strService)}};
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    auto* pWatcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(search, kSearchTimeoutMs), m_pContext.get());
    QObject::connect(
        pWatcher, &QDBusPendingCallWatcher::finished, m_pContext.get(),
        [fnLocked = std::move(fnLocked), fnElse = std::move(fnElse)](QDBusPendingCallWatcher* p)
        {
            p->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *p;
            if (reply.isError())
            {
                const std::string strError = reply.error().message().toStdString();
                fnElse(strError.empty() ? "the keyring's search failed" : strError);
                return;
            }
            if (!reply.argumentAt<1>().isEmpty())
                fnLocked();
            else
                fnElse({});
        });
}
