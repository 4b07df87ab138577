// A status notifier watcher for the tests: owns org.kde.StatusNotifierWatcher on the session
// bus, says that a host is registered (so that Qt puts its tray icons on the bus), and writes
// "ready" once it owns the name, then "item <service> <path>" for each item that registers, one
// line each, flushed. With --silent it owns the name and never answers a call (a hung host).
// It ends with the bus or on SIGTERM.

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QStringList>

namespace
{
class CTrayWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    QStringList RegisteredStatusNotifierItems() const { return m_items; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    // The argument is a bus name (the item at /StatusNotifierItem) or an object path of the
    // caller's.
    void RegisterStatusNotifierItem(const QString& strServiceOrPath)
    {
        QString strService = strServiceOrPath, strPath = QStringLiteral("/StatusNotifierItem");
        if (strServiceOrPath.startsWith(QLatin1Char('/')))
        {
            strService = message().service();
            strPath = strServiceOrPath;
        }
        const QString strItem = strService + strPath;
        if (!m_items.contains(strItem))
            m_items.append(strItem);
        std::printf("item %s %s\n", qPrintable(strService), qPrintable(strPath));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(strItem);
    }
    void RegisterStatusNotifierHost(const QString& strService)
    {
        emit StatusNotifierHostRegistered();
        Q_UNUSED(strService);
    }

signals:
    void StatusNotifierItemRegistered(const QString& strItem);
    void StatusNotifierItemUnregistered(const QString& strItem);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

// Takes every call and answers none.
class CSilentWatcher : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    CTrayWatcher watcher;
    CSilentWatcher silent;
    const bool bSilent = argc > 1 && QByteArray(argv[1]) == "--silent";
    const QString strPath = QStringLiteral("/StatusNotifierWatcher");
    if (!bus.isConnected() ||
        !(bSilent ? bus.registerVirtualObject(strPath, &silent)
                  : bus.registerObject(strPath, &watcher,
                                       QDBusConnection::ExportAllSlots |
                                           QDBusConnection::ExportAllSignals |
                                           QDBusConnection::ExportAllProperties)) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
    {
        std::fprintf(stderr, "TrayWatcher: cannot own org.kde.StatusNotifierWatcher: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "TrayWatcher.moc"
