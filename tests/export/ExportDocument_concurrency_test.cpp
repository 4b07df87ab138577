#include "export/TextfileExporter.h"
#include "tests/core/DocumentFixture.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <string>

// The exporter on a real document at interval 0: a sink of every outcome and a watcher of the
// watch state, while the user-interface thread switches monitoring and the status flips.
using namespace std::chrono_literals;

using ExportDocumentTest = DocumentFixture;

TEST_F(ExportDocumentTest, TheDocumentsOutcomesAndSwitchesReachTheFile)
{
    CScriptedHttpServer server;
    // Credentials written into the address leave it: the label has the address without them.
    const std::string strTyped =
        "http://someone:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/page";
    WriteSettings({{"URL", strTyped}, {"StartPingFlag", "1"}, {"URLPingInterval", "0"}});
    const std::string strPath = m_folder.File("vantorel.prom");
    CTextfileExporter exporter(0ms);
    CExportSettings settings;
    settings.m_strTextfilePath = strPath;
    settings.m_strInstanceName = "doc";
    const std::string L = "{url=\"" + server.Url("/page") + "\",instance_name=\"doc\"}";
    int nSuccesses = 0;
    {
        CVantorelDoc doc(nullptr, &exporter, nullptr, {});
        exporter.SetWatchSource([&doc] { return doc.GetWatchState(); });
        exporter.Configure(settings);
        doc.AttachWatcher(&exporter);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ReadWholeFile(strPath).find("vantorel_up" + L + " 1\n") != std::string::npos;
            }));
        // Switches on this thread while the worker reports outcomes.
        for (int i = 0; i < 20; ++i)
            doc.SetDisabled(i % 2 == 0);
        doc.SetDisabled(1);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadWholeFile(strPath).find("vantorel_disabled" + L + " 1\n") !=
                       std::string::npos;
            }));
        doc.SetDisabled(0);
        server.SetStatus(500);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadWholeFile(strPath).find("vantorel_up" + L + " 0\n") != std::string::npos;
            }));
        doc.OnCloseDocument();
        exporter.Stop();
        nSuccesses = doc.GetSuccessCount();
        doc.DetachWatcher(&exporter);
    }
    // The last write has the form's count of successes.
    const std::string strText = ReadWholeFile(strPath);
    EXPECT_NE(strText.find("vantorel_outcomes_total{url=\"" + server.Url("/page") +
                           "\",instance_name=\"doc\",result=\"success\"} " +
                           std::to_string(nSuccesses) + "\n"),
              std::string::npos)
        << nSuccesses << "\n"
        << strText;
    EXPECT_GT(nSuccesses, 0);
    EXPECT_EQ(strText.find("s3cret"), std::string::npos) << strText;
    EXPECT_EQ(strText.find("someone"), std::string::npos) << strText;
}
