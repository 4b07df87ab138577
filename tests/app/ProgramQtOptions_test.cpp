#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;

namespace
{
// With Qt's standard options the program runs as any Qt program does: here on the offscreen
// platform, without a display, until a signal ends it.
TEST(ProgramQtOptions, StandardQtOptionsStartTheProgram)
{
    const std::vector<std::vector<std::string>> rows = {
        {"-platform", "offscreen"},
        {"-platform", "offscreen", "-style", "Fusion", "-reverse"},
        {"--platform", "offscreen", "-style=Fusion"},
    };
    for (const std::vector<std::string>& args : rows)
    {
        std::string strTrace;
        for (const std::string& strArg : args)
            strTrace += strArg + " ";
        SCOPED_TRACE(strTrace);
        CFetchHttpServer server;
        server.Server().Get("/page", [](const httplib::Request&, httplib::Response& response)
                            { response.set_content("up", "text/plain"); });
        server.Start();
        CFetchTestDir dir;
        std::filesystem::create_directories(dir.File("Quorvex"));
        dir.Write("Quorvex/Vantorel.conf",
                  "[Config]\nURL=" + server.Url("/page") + "\nStartPingFlag=1\n");

        const CSupervisedProcess::CCommand command = CommandWithoutDisplay(dir, args);
        CSupervisedProcess program;
        ASSERT_TRUE(program.Start(command)) << program.Error();
        // Running means fetching: the first fetch comes at start.
        const bool bFetched =
            WaitUntil([&] { return server.RequestCount() >= 1 || !program.IsRunning(); }, 30s);
        EXPECT_TRUE(bFetched && server.RequestCount() >= 1) << "no fetch came; the program wrote:\n"
                                                            << ReadFile(dir.File("run.out"));
        program.Signal(SIGTERM);
        const CSupervisedProcess::CExit exit = program.WaitForExit(30s);
        EXPECT_TRUE(exit.bEnded);
        EXPECT_EQ(exit.nCode, 0) << ReadFile(dir.File("run.out"));
        program.Stop();
    }
}
} // namespace
