#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QSet>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"

// The history of the real program: outcomes reach the file while it runs, the History window
// opens from the main window's key and draws them, and an exit keeps every row written. The
// file is read from outside with the sqlite3 shell, read-only, as another program would.
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSuccesses = 3;
constexpr int kFailures = 3;
// The chart's failure colour.
constexpr int kRed = 0xd6, kGreen = 0x27, kBlue = 0x28;

class ProgramHistoryTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({"xwininfo", "xdotool", "import", "sqlite3"}); }

    std::string HistoryFile() const { return m_dir.File("Quorvex/Vantorel/history.sqlite"); }

    // The numbers sqlite3 prints for strSql on the history file, opened read-only; empty when
    // it cannot be read.
    std::vector<long> Numbers(CProgramSession& session, const std::string& strSql)
    {
        const CProgramSession::CRun run =
            session.Run({"sqlite3", "-readonly", "-separator", " ", HistoryFile(), strSql});
        std::vector<long> numbers;
        if (run.exit.nCode != 0)
            return numbers;
        std::istringstream words(run.strOutput);
        for (long nValue = 0; words >> nValue;)
            numbers.push_back(nValue);
        return numbers;
    }

    // The id of the viewable History window (titled "Vantorel History", then the address it
    // shows), or "".
    static std::string HistoryWindow(CProgramSession& session)
    {
        return ViewableWindow(session, "Vantorel History", true);
    }

    // The id of the program's viewable window of this title (with bStart: whose title starts so),
    // or "".
    static std::string ViewableWindow(CProgramSession& session, const std::string& strTitle,
                                      bool bStart = false)
    {
        const std::string strOpen = "\"" + strTitle + (bStart ? "" : "\": ");
        std::istringstream lines(session.WindowTree());
        for (std::string strLine; std::getline(lines, strLine);)
        {
            const size_t nAt = strLine.find(strOpen);
            if (nAt == std::string::npos ||
                strLine.find("\": (\"vantorel\" \"Vantorel\")", nAt) == std::string::npos)
                continue;
            std::istringstream words(strLine);
            std::string strId;
            words >> strId;
            if (session.IsViewable(strId))
                return strId;
        }
        return {};
    }
};

// The pixel columns of the image that hold a phase colour of the chart: the bars drawn.
int PhaseColumns(const QImage& image)
{
    static const QRgb s_arrPhases[] = {qRgb(0x17, 0xbe, 0xcf), qRgb(0xff, 0x7f, 0x0e),
                                       qRgb(0x94, 0x67, 0xbd), qRgb(0x1f, 0x77, 0xb4),
                                       qRgb(0x2c, 0xa0, 0x2c)};
    int nColumns = 0;
    for (int x = 0; x < image.width(); ++x)
    {
        bool bPhase = false;
        for (int y = image.height() / 8; y < image.height() * 3 / 4 && !bPhase; ++y)
            for (QRgb phase : s_arrPhases)
                bPhase = bPhase || image.pixel(x, y) == phase;
        nColumns += bPhase ? 1 : 0;
    }
    return nColumns;
}

// Distinct colours in the image; a blank capture has one.
int Colours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// The runs of rows that hold the failure colour, top to bottom. The chart's legend has a
// box of it above the plot; failures add their marks along the plot's top, further down.
std::vector<std::pair<int, int>> RedRows(const QImage& image)
{
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y)
    {
        bool bRed = false;
        for (int x = 0; x < image.width() && !bRed; ++x)
        {
            const QRgb pixel = image.pixel(x, y);
            bRed = std::abs(qRed(pixel) - kRed) <= 12 && std::abs(qGreen(pixel) - kGreen) <= 12 &&
                   std::abs(qBlue(pixel) - kBlue) <= 12;
        }
        if (!bRed)
            continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

std::string Describe(const std::vector<std::pair<int, int>>& runs)
{
    std::string strText;
    for (const auto& [nFrom, nTo] : runs)
        strText += " " + std::to_string(nFrom) + "-" + std::to_string(nTo);
    return strText.empty() ? " none" : strText;
}

// The files the program holds open right in strFolder (not below it), its log aside, with
// their sizes: what an export is writing, under a name or none.
std::vector<std::pair<std::string, long long>> OpenFilesIn(pid_t pid, const std::string& strFolder)
{
    std::vector<std::pair<std::string, long long>> files;
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    {
        std::error_code linkError;
        const std::string strTarget = std::filesystem::read_symlink(it->path(), linkError).string();
        if (linkError || strTarget.rfind(strFolder + "/", 0) != 0)
            continue;
        const std::string strName = strTarget.substr(strFolder.size() + 1);
        struct stat info;
        if (strName.find('/') == std::string::npos && strName != "vantorel.log" &&
            ::stat(it->path().c_str(), &info) == 0)
            files.push_back({strName, static_cast<long long>(info.st_size)});
    }
    return files;
}

TEST_F(ProgramHistoryTest, OutcomesReachTheFileTheWindowShowsFailuresAndExitKeepsEveryRow)
{
    // 200 for the first few requests, 500 for every one after.
    std::atomic<int> nAnswered{0};
    CFetchHttpServer server;
    server.Server().Get("/page",
                        [&](const httplib::Request&, httplib::Response& res)
                        {
                            if (nAnswered.fetch_add(1) < kSuccesses)
                                res.set_content("<html><body>fine</body></html>", "text/html");
                            else
                            {
                                res.status = 500;
                                res.set_content("broken", "text/plain");
                            }
                        });
    server.Start();
    // No alert brings the main window over the History window, and no sound is tried.
    WriteSettings("URL=" + server.Url("/page") +
                  "\nStartPingFlag=1\nURLPingInterval=1\nFileGetRetries=1\nConnectRetries=1\n"
                  "FullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n");

    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const std::string strMain = session.WindowId("vantorel", "Vantorel");
    ASSERT_FALSE(strMain.empty()) << session.WindowTree();

    // The successes and the failures in the file while the program runs.
    std::vector<long> counts;
    ASSERT_TRUE(session.WaitFor(
        "the history file to hold 3 successes and 3 failures",
        [&]
        {
            counts = Numbers(session, "SELECT count(*), coalesce(sum(error_code = 0), 0),"
                                      " coalesce(sum(error_code = 500 AND status = 500), 0)"
                                      " FROM outcome");
            return counts.size() == 3 && counts[1] >= kSuccesses && counts[2] >= kFailures;
        },
        40s));
    EXPECT_EQ(counts[1], kSuccesses);

    session.Run({"xdotool", "windowfocus", strMain});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.Run({"xdotool", "key", "ctrl+h"}).exit.nCode, 0);
    const auto pressed = Clock::now();
    std::string strHistory;
    ASSERT_TRUE(session.WaitFor(
        "a viewable window titled Vantorel History",
        [&] { return !(strHistory = HistoryWindow(session)).empty(); }, 15s));
    const auto shown = Clock::now();

    // Shots until the chart shows the failures: the span is read off the user-interface thread.
    const std::string strShot = std::filesystem::absolute("history-program.png").string();
    QImage image;
    std::vector<std::pair<int, int>> runs;
    std::string strImport;
    const bool bMarked = session.WaitFor(
        "the History window to show the failure marks",
        [&]
        {
            std::filesystem::remove(strShot);
            strImport = session.Run({"import", "-window", strHistory, strShot}).strErrors;
            image = QImage(QString::fromStdString(strShot));
            runs = image.isNull() ? decltype(runs)() : RedRows(image);
            return runs.size() >= 2;
        },
        15s);
    std::printf(
        "Ctrl+H: window viewable after %d ms, failures drawn after %d ms\n",
        int(std::chrono::duration_cast<std::chrono::milliseconds>(shown - pressed).count()),
        int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count()));
    ASSERT_FALSE(image.isNull()) << strImport;
    EXPECT_GE(image.width(), 400);
    EXPECT_GE(image.height(), 300);
    EXPECT_GT(Colours(image), 8);
    // The legend's box and, below it, the marks of the failures, at least a few rows high.
    EXPECT_TRUE(bMarked) << "rows in the failure colour:" << Describe(runs);
    ASSERT_GE(runs.size(), 2u) << Describe(runs);
    EXPECT_GE(runs.back().second - runs.back().first + 1, 3) << Describe(runs);

    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_TRUE(exit.bEnded) << session.Output();
    EXPECT_EQ(exit.nSignal, 0) << session.Output();
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    server.Stop();

    // Every outcome the server answered is a row, but the one a close may have cut short.
    const std::vector<long> rows =
        Numbers(session, "SELECT count(*), coalesce(sum(error_code <> 0), 0) FROM outcome");
    ASSERT_EQ(rows.size(), 2u) << "the history file does not open after the exit";
    EXPECT_LE(rows[0], nAnswered.load()) << session.Output();
    EXPECT_GE(rows[0], nAnswered.load() - 1) << session.Output();
    EXPECT_EQ(rows[0] - rows[1], kSuccesses);
    const CProgramSession::CRun check =
        session.Run({"sqlite3", "-readonly", HistoryFile(), "PRAGMA integrity_check"});
    EXPECT_EQ(check.strOutput, "ok\n") << check.strErrors;

    // Settings saved, with the history's own group and none of its values among [Config].
    const std::string strSettings = Settings();
    EXPECT_NE(strSettings.find("URLPingInterval=1\n"), std::string::npos) << strSettings;
    EXPECT_NE(strSettings.find("UserAgent=Vantorel 1.0"), std::string::npos) << strSettings;
    const size_t nHistory = strSettings.find("[History]\n");
    ASSERT_NE(nHistory, std::string::npos) << strSettings;
    const size_t nConfig = strSettings.find("[Config]\n");
    ASSERT_NE(nConfig, std::string::npos) << strSettings;
    const size_t nConfigEnd = strSettings.find("\n[", nConfig + 1);
    const std::string strConfig = strSettings.substr(
        nConfig, nConfigEnd == std::string::npos ? std::string::npos : nConfigEnd - nConfig);
    for (const char* pszName : {"KeepDays", "SizeLimitMiB", "CertificateWarningDays"})
    {
        EXPECT_EQ(strConfig.find(pszName), std::string::npos) << pszName << "\n" << strSettings;
        EXPECT_NE(strSettings.find(pszName, nHistory), std::string::npos) << pszName << "\n"
                                                                          << strSettings;
    }
}
TEST_F(ProgramHistoryTest, AnExportCutShortBySigtermLeavesNothingBehind)
{
    constexpr int kRows = 600000;
    CFetchHttpServer server;
    server.Server().Get("/page", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("<html><body>fine</body></html>", "text/html"); });
    server.Start();
    WriteSettings("URL=" + server.Url("/page") +
                  "\nURLPingInterval=3600\nFullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n");
    // The last day of an earlier run, one outcome every 138 ms, written with the sqlite3 shell
    // in the program's own table.
    std::filesystem::create_directories(m_dir.File("Quorvex/Vantorel"));
    const long long nNowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::string strSql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE outcome (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
        " url TEXT NOT NULL, status INTEGER NOT NULL, error_code INTEGER NOT NULL,"
        " error_text TEXT NOT NULL, retrieval_ms INTEGER NOT NULL, lookup_ms REAL NOT NULL,"
        " connect_ms REAL NOT NULL, tls_ms REAL NOT NULL, first_byte_ms REAL NOT NULL,"
        " transfer_ms REAL NOT NULL, length INTEGER NOT NULL, bytes_read INTEGER NOT NULL,"
        " cert_expiry INTEGER NOT NULL);"
        "CREATE INDEX outcome_time ON outcome (time_ms);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows - 1) +
        ") INSERT INTO outcome (time_ms, url, status, error_code, error_text, retrieval_ms,"
        " lookup_ms, connect_ms, tls_ms, first_byte_ms, transfer_ms, length, bytes_read,"
        " cert_expiry) SELECT " +
        std::to_string(nNowMs - 23LL * 3600 * 1000) + " + i * 138, '" + server.Url("/page") +
        "', 200, 0, '', 12, 0.5, 0.25, 0.0, 3.125,"
        " 0.0625, 31, 31, 0 FROM n;";

    CProgramSession session;
    const CProgramSession::CRun made = session.Run({"sqlite3", HistoryFile(), strSql}, 60s);
    ASSERT_EQ(made.exit.nCode, 0) << made.strErrors;
    // The export dialog suggests a name in the home folder: this one.
    session.SetEnv("HOME", m_dir.Path());
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const std::string strMain = session.WindowId("vantorel", "Vantorel");
    ASSERT_FALSE(strMain.empty()) << session.WindowTree();
    session.Run({"xdotool", "windowfocus", strMain});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.Run({"xdotool", "key", "ctrl+h"}).exit.nCode, 0);
    std::string strHistory;
    ASSERT_TRUE(session.WaitFor(
        "a viewable window titled Vantorel History",
        [&] { return !(strHistory = HistoryWindow(session)).empty(); }, 15s));

    // The export button takes its key once the day is read.
    std::string strDialog;
    ASSERT_TRUE(session.WaitFor(
        "the Export History dialog",
        [&]
        {
            session.Run({"xdotool", "windowfocus", strHistory});
            session.Run({"xdotool", "key", "alt+e"});
            for (int i = 0; i < 10 && strDialog.empty(); ++i)
            {
                std::this_thread::sleep_for(50ms);
                strDialog = ViewableWindow(session, "Export History");
            }
            return !strDialog.empty();
        },
        60s));
    session.Run({"xdotool", "windowfocus", strDialog});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.Run({"xdotool", "key", "Return"}).exit.nCode, 0);

    // The signal once the export has written its first megabyte.
    const std::string strFolder = std::filesystem::canonical(m_dir.Path()).string();
    std::vector<std::pair<std::string, long long>> files;
    ASSERT_TRUE(session.WaitFor(
        "the export to write a megabyte",
        [&]
        {
            files = OpenFilesIn(session.Pid(), strFolder);
            return !files.empty() && files[0].second >= (1 << 20);
        },
        30s));
    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    std::printf("the export wrote %lld bytes to \"%s\"; the program ended %.0f ms after the "
                "signal\n",
                files[0].second, files[0].first.c_str(), exit.dMsAfterSignal);
    EXPECT_TRUE(exit.bEnded) << session.Output();
    EXPECT_EQ(exit.nSignal, 0) << session.Output();
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    server.Stop();

    // Nothing of the export is left: no temporary file, and no part of one under the name.
    std::string strLeft;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
    {
        const std::string strName = entry.path().filename().string();
        // The settings, the log, and the file dialog's own settings.
        if (strName != "Quorvex" && strName != "vantorel.log" && strName != "QtProject.conf")
            strLeft += " " + strName + " (" +
                       std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + " bytes)";
    }
    EXPECT_TRUE(strLeft.empty()) << "left behind:" << strLeft;
}
TEST_F(ProgramHistoryTest, TheOpenWindowFollowsNewOutcomesAndNamesTheAddress)
{
    CFetchHttpServer server;
    server.Server().Get("/live", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("<html><body>fine</body></html>", "text/html"); });
    server.Start();
    WriteSettings("URL=" + server.Url("/live") +
                  "\nURLPingInterval=1\nFullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n");
    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const std::string strMain = session.WindowId("vantorel", "Vantorel");
    ASSERT_FALSE(strMain.empty()) << session.WindowTree();
    // A few outcomes first, so that the window opens on some.
    ASSERT_TRUE(session.WaitFor(
        "the history file to hold 3 outcomes",
        [&]
        {
            const std::vector<long> counts = Numbers(session, "SELECT count(*) FROM outcome");
            return counts.size() == 1 && counts[0] >= 3;
        },
        30s));
    session.Run({"xdotool", "windowfocus", strMain});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.Run({"xdotool", "key", "ctrl+h"}).exit.nCode, 0);
    std::string strHistory;
    ASSERT_TRUE(session.WaitFor(
        "a viewable History window", [&] { return !(strHistory = HistoryWindow(session)).empty(); },
        15s));
    // Its title names the address watched.
    EXPECT_NE(session.WindowTree().find("\"Vantorel History - " + server.Url("/live") + "\""),
              std::string::npos)
        << session.WindowTree();

    // Left open, it draws more bars as outcomes arrive: shots until the count has grown twice.
    const std::string strShot = std::filesystem::absolute("history-live.png").string();
    std::vector<int> seen;
    const bool bGrew = session.WaitFor(
        "the History window to draw more outcomes while open",
        [&]
        {
            std::filesystem::remove(strShot);
            session.Run({"import", "-window", strHistory, strShot});
            const QImage image(QString::fromStdString(strShot));
            if (image.isNull())
                return false;
            const int nColumns = PhaseColumns(image);
            if (seen.empty() || nColumns != seen.back())
                seen.push_back(nColumns);
            return seen.size() >= 3 && seen.back() > seen[seen.size() - 2] &&
                   seen[seen.size() - 2] > seen[seen.size() - 3];
        },
        30s);
    std::string strSeen;
    for (int n : seen)
        strSeen += " " + std::to_string(n);
    EXPECT_TRUE(bGrew) << "columns of bars seen:" << strSeen;

    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_TRUE(exit.bEnded) << session.Output();
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    server.Stop();
}
} // namespace
