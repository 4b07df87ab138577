#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include "platform/SessionBus.h"
#include "support/FileDescriptor.h"
#include "tests/support/FetchTestDir.h"

namespace
{
// Which environments name a bus, and what keeping a bus from launching leaves in the address.
TEST(SessionBus, OnlyAnUnnamedBusIsReplacedByTheAddressThatNamesNone)
{
    CFetchTestDir dir;
    // The user bus socket where XDG_RUNTIME_DIR says it is.
    CFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string strSocket = dir.File("bus");
    strSocket.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct SCase
    {
        const char* pszAddress; // null: unset
        bool bRuntimeBus;
        bool bHave;
        const char* pszAfter; // null: unset
    };
    const SCase cases[] = {
        {nullptr, false, false, "disabled:"},
        {"", false, false, "disabled:"},
        {"unix:path=/nowhere", false, true, "unix:path=/nowhere"},
        {nullptr, true, true, nullptr},
        {"disabled:", true, false, "disabled:"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszAddress ? c.pszAddress : "(unset)") +
                     (c.bRuntimeBus ? " with a runtime bus" : ""));
        if (c.pszAddress)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", c.pszAddress, 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", (c.bRuntimeBus ? dir.Path() : dir.File("none")).c_str(), 1);
        EXPECT_EQ(HaveSessionBus(), c.bHave);
        KeepSessionBusFromLaunching();
        const char* pszAfter = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.pszAfter)
        {
            ASSERT_NE(pszAfter, nullptr);
            EXPECT_STREQ(pszAfter, c.pszAfter);
        }
        else
        {
            EXPECT_EQ(pszAfter, nullptr);
        }
    }
}

// With no bus named and a display set, libdbus would fork a bus launcher from this process and
// wait for it; after KeepSessionBusFromLaunching asking for the bus fails at once.
TEST(SessionBus, WithNoneNamedAskingForItLaunchesNothing)
{
    CFetchTestDir dir;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    ::setenv("DISPLAY", ":97", 1);
    KeepSessionBusFromLaunching();
    int argc = 1;
    char szName[] = "test";
    char* argv[] = {szName, nullptr};
    QCoreApplication app(argc, argv);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_FALSE(bus.isConnected());
    const QString strMessage = bus.lastError().message();
    EXPECT_FALSE(strMessage.contains(QStringLiteral("launch"), Qt::CaseInsensitive))
        << strMessage.toStdString();
    EXPECT_FALSE(strMessage.isEmpty());
}
} // namespace
