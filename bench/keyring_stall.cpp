// The longest time the user-interface thread's event loop goes without turning while a saved
// password is read from the keyring (CSecretKeychain against a gnome-keyring-daemon on a bus of
// the benchmark's own), beside the longest while the same loop only turns for as long. The first
// read of the process (which opens libsecret) is shown apart from the reads after it, and so are
// reads of a password that is not there (checked over Qt's own bus connection).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/SecretKeychain.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"

namespace
{
constexpr int s_nReads = 50;

struct CFigure
{
    double dLongestGapMs = 0;
    double dElapsedMs = 0;
    bool bOk = true;
};

// Turns the event loop with a zero timer until fnStart's work calls fnDone (or 10 s pass),
// noting the longest gap between two turns.
CFigure Measure(QCoreApplication& app,
                const std::function<void(std::function<void(bool)>)>& fnStart)
{
    CFigure figure;
    QElapsedTimer elapsed, gap;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout,
                     [&]
                     {
                         figure.dLongestGapMs =
                             std::max(figure.dLongestGapMs, gap.nsecsElapsed() / 1e6);
                         gap.restart();
                     });
    bool bDone = false;
    QTimer::singleShot(10000, &app, [&] { figure.bOk = false, bDone = true; });
    elapsed.start();
    gap.start();
    tick.start();
    fnStart(
        [&](bool bOk)
        {
            figure.bOk = figure.bOk && bOk;
            bDone = true;
        });
    while (!bDone)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    figure.dElapsedMs = elapsed.nsecsElapsed() / 1e6;
    return figure;
}

// Reads strKey nCount times, one after the other, each answered nExpected.
void ReadInTurn(CSecretKeychain& keychain, const std::string& strKey,
                CSecretStore::Result nExpected, int nCount, std::function<void(bool)> fnDone)
{
    if (nCount == 0)
    {
        fnDone(true);
        return;
    }
    keychain.Read(strKey,
                  [&keychain, strKey, nExpected, nCount,
                   fnDone](CSecretStore::Result nResult, const std::string&, const std::string&)
                  {
                      if (nResult != nExpected)
                          fnDone(false);
                      else
                          ReadInTurn(keychain, strKey, nExpected, nCount - 1, fnDone);
                  });
}
} // namespace

int main(int argc, char** argv)
{
    const std::string strMissing = CProgramSession::Unavailable();
    if (!strMissing.empty() || !CProgramSession::HaveTool("gnome-keyring-daemon") ||
        !CProgramSession::HaveTool("secret-tool"))
    {
        std::fprintf(stderr, "no session or keyring for the benchmark: %s\n", strMissing.c_str());
        return 1;
    }
    CFetchTestDir home;
    std::filesystem::create_directories(home.File("data"));
    home.Write("unlock", "bench-login");
    CProgramSession session;
    session.SetEnv("HOME", home.Path());
    session.SetEnv("XDG_DATA_HOME", home.File("data"));
    session.SetWorkingDirectory(home.Path());
    if (!session.StartDaemon(
            "keyring", {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
            home.File("unlock")))
        return 1;
    // Stored once the daemon is on the bus.
    bool bStored = false;
    for (int i = 0; i < 200 && !bStored; ++i)
        bStored = session
                      .Run({"sh", "-c",
                            "printf bench-pw | secret-tool store --label=Vantorel user Password "
                            "server Vantorel type plaintext"})
                      .exit.nCode == 0;
    if (!bStored)
    {
        std::fprintf(stderr, "the keyring did not take the password\n");
        return 1;
    }
    // This process on the session's bus, and QtKeychain on the Secret Service.
    setenv("DBUS_SESSION_BUS_ADDRESS", session.BusAddress().c_str(), 1);
    for (const char* pszName :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        unsetenv(pszName);

    QCoreApplication app(argc, argv);
    CSecretKeychain keychain;
    const auto fnReads = [&](const char* pszKey, CSecretStore::Result nExpected, int nCount)
    {
        return Measure(app, [&](std::function<void(bool)> fnDone)
                       { ReadInTurn(keychain, pszKey, nExpected, nCount, fnDone); });
    };
    const CFigure first = fnReads("Password", CSecretStore::OK, 1);
    const CFigure reads = fnReads("Password", CSecretStore::OK, s_nReads);
    // "Not found" is checked against the service's own search over Qt's bus connection.
    const CFigure firstMissing = fnReads("Missing", CSecretStore::NOT_FOUND, 1);
    const CFigure missing = fnReads("Missing", CSecretStore::NOT_FOUND, s_nReads);
    // The reference: the same loop turning for as long, with nothing else to do.
    const CFigure idle = Measure(
        app, [&](std::function<void(bool)> fnDone)
        { QTimer::singleShot(int(reads.dElapsedMs) + 1, &app, [fnDone] { fnDone(true); }); });
    if (!first.bOk || !reads.bOk || !firstMissing.bOk || !missing.bOk)
    {
        std::fprintf(stderr, "the keyring did not answer every read\n");
        return 1;
    }
    std::printf("longest event-loop gap while reading the keyring: first read (opens libsecret) "
                "%.2f ms in a %.1f ms read; %d reads after it %.2f ms (%.1f ms a read); loop "
                "with nothing to do %.2f ms; ratio %.2f\n",
                first.dLongestGapMs, first.dElapsedMs, s_nReads, reads.dLongestGapMs,
                reads.dElapsedMs / s_nReads, idle.dLongestGapMs,
                reads.dLongestGapMs / idle.dLongestGapMs);
    std::printf("  a password not there: first read (opens Qt's bus connection) %.2f ms in a "
                "%.1f ms read; %d reads after it %.2f ms (%.1f ms a read)\n",
                firstMissing.dLongestGapMs, firstMissing.dElapsedMs, s_nReads,
                missing.dLongestGapMs, missing.dElapsedMs / s_nReads);
    return 0;
}
