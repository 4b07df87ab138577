#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

#include "tests/app/ProgramFixture.h"
#include "tests/support/ScriptedHttpServer.h"

namespace
{
class ProgramSoundTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({}); }
};

// Error sounds on every fetch with no sound device behind ALSA's default: one line on standard
// error says so for the whole run, and nothing of ALSA's own reports reaches it.
TEST_F(ProgramSoundTest, WithoutASoundDeviceOneLineSaysSoForTheWholeRun)
{
    CScriptedHttpServer server;
    server.SetStatus(500);
    WriteSettings("URL=" + server.Url("/down") +
                  "\nStartPingFlag=1\nURLPingInterval=1\nFullAlertErrorFlag=0\n"
                  "SoundAlertErrorFlag=1\n");
    // The default device's card is looked up by a name that no card has, as ALSA's own
    // configuration does on a machine without one.
    m_dir.Write("asound.conf",
                "pcm.!default { type hw card { @func card_inum card \"VantorelNone\" } }\n");
    CProgramSession session;
    session.SetEnv("ALSA_CONFIG_PATH", m_dir.File("asound.conf"));
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const int nBefore = server.Requests();
    // Four failed fetches with the window up, each with its error sound.
    ASSERT_TRUE(session.WaitFor("four more fetches of the address",
                                [&] { return server.Requests() >= nBefore + 4; }));
    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
    EXPECT_EQ(exit.nCode, 0) << session.Output();

    const std::string strOutput = session.Output();
    std::istringstream lines(strOutput);
    int nSoundLines = 0;
    for (std::string strLine; std::getline(lines, strLine);)
    {
        EXPECT_EQ(strLine.find("ALSA"), std::string::npos) << strLine;
        if (strLine.find("sound") != std::string::npos)
        {
            ++nSoundLines;
            EXPECT_EQ(strLine.rfind("vantorel: no sound device (", 0), 0u) << strLine;
        }
    }
    EXPECT_EQ(nSoundLines, 1) << strOutput;
}
} // namespace
