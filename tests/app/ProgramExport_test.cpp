#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/app/ProgramFixture.h"
#include "tests/export/Promtool.h"
#include "tests/support/FetchHttpServer.h"

// The metrics textfile of the real program, read by the real node exporter's textfile
// collector and scraped by the real Prometheus server, each on a loopback port of its own.
namespace
{
using namespace std::chrono_literals;

constexpr const char* kInstance = "desk-test";
// The alerting rule of the README and the manual page.
constexpr const char* kRules = R"(groups:
  - name: vantorel
    rules:
      - alert: VantorelDown
        expr: vantorel_up == 0
        for: 2m
        labels:
          severity: page
        annotations:
          summary: "{{ $labels.url }} is down as seen from {{ $labels.instance_name }}"
)";

class ProgramExportTest : public CProgramFixture
{
protected:
    void SetUp() override
    {
        SetUpProgram({"xwininfo"});
        if (IsSkipped())
            return;
        // Installed by scripts/install-deps.sh: their absence is a failure, not a skip.
        for (const char* pszTool : {"prometheus-node-exporter", "prometheus", "promtool"})
            ASSERT_TRUE(CProgramSession::HaveTool(pszTool))
                << pszTool << " is not installed (scripts/install-deps.sh installs it)";
        std::filesystem::create_directories(m_dir.File("textfiles"));
        m_server.Server().Get("/page",
                              [this](const httplib::Request&, httplib::Response& res)
                              {
                                  if (m_bFail)
                                  {
                                      ++m_nFailures;
                                      res.status = 500;
                                      res.set_content("broken", "text/plain");
                                      return;
                                  }
                                  ++m_nSuccesses;
                                  res.set_content("<html><body>fine</body></html>", "text/html");
                              });
        m_server.Start();
        // Interval 0: the program fetches on and on, and writes at most once a second.
        WriteSettings("URL=" + m_server.Url("/page") +
                      "\nStartPingFlag=1\nURLPingInterval=0\nFileGetRetries=1\nConnectRetries=1\n"
                      "FullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n[Export]\nTextfilePath=" +
                      Textfile() + "\nInstanceName=" + kInstance + "\n");
    }

    std::string Textfile() const { return m_dir.File("textfiles/vantorel.prom"); }

    // The node exporter with the textfile collector alone, on the textfile's folder.
    bool StartNodeExporter(CProgramSession& session)
    {
        m_nExporterPort = FetchFreePort();
        if (!session.StartDaemon(
                "node-exporter",
                {"prometheus-node-exporter",
                 "--web.listen-address=127.0.0.1:" + std::to_string(m_nExporterPort),
                 "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + m_dir.File("textfiles")}))
            return false;
        return FetchWaitForPort(m_nExporterPort, 15000);
    }

    // GET of a path on a loopback port; empty when it does not answer 200.
    static std::string Get(uint16_t nPort, const std::string& strPath)
    {
        httplib::Client client("127.0.0.1", nPort);
        client.set_connection_timeout(2);
        client.set_read_timeout(5);
        const httplib::Result result = client.Get(strPath);
        return result && result->status == 200 ? result->body : std::string();
    }

    std::string Scrape() { return Get(m_nExporterPort, "/metrics"); }

    // The line of vantorel_up as the exporter gives it (labels sorted by name).
    std::string UpLine(int nValue) const
    {
        return "vantorel_up{instance_name=\"" + std::string(kInstance) + "\",url=\"" +
               m_server.Url("/page") + "\"} " + std::to_string(nValue) + "\n";
    }

    // Scrapes until the exporter shows vantorel_up at nValue, counting the scrapes whose
    // textfile error is not 0.
    bool WaitForUp(CProgramSession& session, int nValue, std::string& strScrape)
    {
        return session.WaitFor(
            "the node exporter to show " + UpLine(nValue),
            [&]
            {
                strScrape = Scrape();
                if (strScrape.find("\nnode_textfile_scrape_error 0\n") == std::string::npos)
                    ++m_nScrapeErrors;
                return strScrape.find(UpLine(nValue)) != std::string::npos;
            },
            30s);
    }

    CFetchHttpServer m_server;
    std::atomic<bool> m_bFail{false};
    std::atomic<int> m_nSuccesses{0};
    std::atomic<int> m_nFailures{0};
    uint16_t m_nExporterPort = 0;
    int m_nScrapeErrors = 0;
};

} // namespace

TEST_F(ProgramExportTest, TheNodeExporterShowsUpThenDownWithTheLabelsAndNoScrapeError)
{
    CProgramSession session;
    ASSERT_TRUE(StartNodeExporter(session)) << ReadFile(session.Folder().File("node-exporter.log"));
    ASSERT_TRUE(StartProgram(session));

    // A reader of our own opens the file at random moments while the program writes.
    std::atomic<bool> bStopReading{false};
    std::atomic<int> nReads{0}, nPartial{0}, nVersions{0};
    std::string strPartial;
    std::thread reader(
        [&]
        {
            std::minstd_rand random(7);
            std::string strLast;
            for (int i = 0; i < 200000 && !bStopReading; ++i)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                const std::string strText = ReadFile(Textfile());
                if (strText.empty())
                    continue;
                ++nReads;
                if (strText != strLast)
                    ++nVersions;
                strLast = strText;
                // Whole: it ends with the timestamp's sample, or with the ping's while pinging.
                const bool bWhole =
                    strText.back() == '\n' &&
                    strText.find("\nvantorel_last_outcome_timestamp_seconds{") != std::string::npos;
                if (!bWhole && nPartial++ == 0)
                    strPartial = strText;
            }
        });

    std::string strScrape;
    // Up, and the reader has seen the file replaced a few times, before the status turns.
    const bool bUp = WaitForUp(session, 1, strScrape) &&
                     session.WaitFor("the reader to see 4 versions of the file",
                                     [&] { return nVersions.load() >= 4; });
    m_bFail = true;
    const bool bDown = bUp && WaitForUp(session, 0, strScrape);
    // Down, the program pings the host: the echo's result joins the metrics (answered or not,
    // as this machine allows echoes).
    const std::string strPing = "vantorel_ping_success{instance_name=\"" + std::string(kInstance) +
                                "\",url=\"" + m_server.Url("/page") + "\"} ";
    const bool bPing = bDown && session.WaitFor(
                                    "the node exporter to show " + strPing,
                                    [&]
                                    {
                                        strScrape = Scrape();
                                        return strScrape.find(strPing) != std::string::npos;
                                    },
                                    30s);
    bStopReading = true;
    reader.join();
    ASSERT_TRUE(bUp) << strScrape << "\n" << session.Output();
    ASSERT_TRUE(bDown) << strScrape << "\n" << session.Output();
    EXPECT_TRUE(bPing) << strScrape;
    EXPECT_NE(strScrape.find("node_textfile_scrape_error 0\n"), std::string::npos) << strScrape;
    EXPECT_EQ(m_nScrapeErrors, 0) << ReadFile(session.Folder().File("node-exporter.log"));
    const std::string strLabels =
        "{instance_name=\"" + std::string(kInstance) + "\",url=\"" + m_server.Url("/page") + "\"";
    EXPECT_NE(strScrape.find("vantorel_http_status" + strLabels + "} 500\n"), std::string::npos)
        << strScrape;
    EXPECT_NE(strScrape.find("vantorel_error_code" + strLabels + "} 500\n"), std::string::npos)
        << strScrape;
    EXPECT_NE(strScrape.find("vantorel_phase_seconds{instance_name=\"" + std::string(kInstance) +
                             "\",phase=\"first_byte\",url=\"" + m_server.Url("/page") + "\"}"),
              std::string::npos)
        << strScrape;
    EXPECT_GT(nReads.load(), 0);
    EXPECT_EQ(nPartial.load(), 0) << "a partial file:\n" << strPartial;

    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_TRUE(exit.bEnded) << session.Output();
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    m_server.Stop();

    // The last outcome before the exit is in the file: every success the server gave, and
    // all but at most the one failure a close cut short.
    const std::string strText = ReadFile(Textfile());
    const std::string strOwn =
        "{url=\"" + m_server.Url("/page") + "\",instance_name=\"" + std::string(kInstance) + "\"";
    EXPECT_NE(strText.find("vantorel_outcomes_total" + strOwn + ",result=\"success\"} " +
                           std::to_string(m_nSuccesses.load()) + "\n"),
              std::string::npos)
        << m_nSuccesses.load() << " successes\n"
        << strText;
    const size_t nFailure =
        strText.find("vantorel_outcomes_total" + strOwn + ",result=\"failure\"} ");
    ASSERT_NE(nFailure, std::string::npos) << strText;
    const long nCounted = std::stol(strText.substr(strText.find("} ", nFailure) + 2));
    EXPECT_LE(nCounted, m_nFailures.load()) << strText;
    EXPECT_GE(nCounted, m_nFailures.load() - 1) << strText;
    const CPromtoolCheck check = PromtoolCheck(strText);
    EXPECT_EQ(check.nCode, 0) << check.strOutput << strText;
    EXPECT_EQ(check.strOutput, "") << strText;
    // Nothing but the file in its folder, and the program said nothing of it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.File("textfiles")),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(session.Output().find("metrics textfile"), std::string::npos) << session.Output();
    // And the settings keep the group.
    EXPECT_NE(
        Settings().find("[Export]\nInstanceName=desk-test\nTextfilePath=" + Textfile() + "\n"),
        std::string::npos)
        << Settings();
}

TEST_F(ProgramExportTest, PrometheusScrapesTheExporterAndItsQueryAnswersVantorelUp)
{
    CProgramSession session;
    ASSERT_TRUE(StartNodeExporter(session)) << ReadFile(session.Folder().File("node-exporter.log"));
    // Its own configuration, rules and storage in the test's folder; a scrape every second.
    m_dir.Write("rules.yml", kRules);
    const CProgramSession::CRun rulesCheck =
        session.Run({"promtool", "check", "rules", m_dir.File("rules.yml")});
    EXPECT_EQ(rulesCheck.exit.nCode, 0) << rulesCheck.strOutput << rulesCheck.strErrors;
    m_dir.Write("prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                  "rule_files:\n  - " +
                                      m_dir.File("rules.yml") +
                                      "\nscrape_configs:\n  - job_name: node\n    static_configs:\n"
                                      "      - targets: ['127.0.0.1:" +
                                      std::to_string(m_nExporterPort) + "']\n");
    const uint16_t nPrometheusPort = FetchFreePort();
    ASSERT_NE(
        session.StartDaemon("prometheus",
                            {"prometheus", "--config.file=" + m_dir.File("prometheus.yml"),
                             "--storage.tsdb.path=" + m_dir.File("prometheus-data"),
                             "--web.listen-address=127.0.0.1:" + std::to_string(nPrometheusPort)}),
        nullptr);
    ASSERT_TRUE(FetchWaitForPort(nPrometheusPort, 30000))
        << ReadFile(session.Folder().File("prometheus.log"));
    ASSERT_TRUE(StartProgram(session));

    // The value of vantorel_up for our labels as the query API gives it; empty: none yet.
    const auto fnQuery = [&]
    {
        const std::string strBody = Get(nPrometheusPort, "/api/v1/query?query=vantorel_up");
        const QJsonObject answer =
            QJsonDocument::fromJson(QByteArray::fromStdString(strBody)).object();
        if (answer.value("status").toString() != "success")
            return std::string();
        for (const QJsonValue& item : answer.value("data").toObject().value("result").toArray())
        {
            const QJsonObject metric = item.toObject().value("metric").toObject();
            if (metric.value("instance_name").toString() == kInstance &&
                metric.value("url").toString().toStdString() == m_server.Url("/page") &&
                metric.value("job").toString() == "node")
                return item.toObject().value("value").toArray().at(1).toString().toStdString();
        }
        return std::string();
    };
    std::string strValue;
    ASSERT_TRUE(session.WaitFor(
        "Prometheus to answer vantorel_up 1", [&] { return (strValue = fnQuery()) == "1"; }, 60s))
        << strValue << "\n"
        << ReadFile(session.Folder().File("prometheus.log"));
    m_bFail = true;
    ASSERT_TRUE(session.WaitFor(
        "Prometheus to answer vantorel_up 0", [&] { return (strValue = fnQuery()) == "0"; }, 60s))
        << strValue;

    // The rule is loaded and watches the series.
    const std::string strRules = Get(nPrometheusPort, "/api/v1/rules");
    EXPECT_NE(strRules.find("\"name\":\"VantorelDown\""), std::string::npos) << strRules;
    EXPECT_NE(strRules.find("\"health\":\"ok\""), std::string::npos) << strRules;

    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_TRUE(exit.bEnded) << session.Output();
    EXPECT_EQ(exit.nCode, 0) << session.Output();
}

TEST_F(ProgramExportTest, AFolderThatDoesNotExistIsSaidOnceAndTheProgramRunsOn)
{
    WriteSettings("URL=" + m_server.Url("/page") +
                  "\nStartPingFlag=1\nURLPingInterval=0\nFullAlertErrorFlag=0\n"
                  "SoundAlertErrorFlag=0\n[Export]\nTextfilePath=" +
                  m_dir.File("missing/vantorel.prom") + "\n");
    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    // Outcomes go on: a few seconds of them, each a write that cannot be made.
    ASSERT_TRUE(session.WaitFor(
        "the program to fetch for a while", [&] { return m_nSuccesses.load() >= 20; }, 30s));
    std::this_thread::sleep_for(2500ms);
    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    const std::string strOutput = session.Output();
    const std::string strLine = "vantorel: the metrics textfile " +
                                m_dir.File("missing/vantorel.prom") +
                                " cannot be written (the folder " + m_dir.File("missing") +
                                " does not exist); no metrics are exported\n";
    EXPECT_NE(strOutput.find(strLine), std::string::npos) << strOutput;
    EXPECT_EQ(strOutput.find("metrics textfile"), strOutput.rfind("metrics textfile")) << strOutput;
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("textfiles")));
}
