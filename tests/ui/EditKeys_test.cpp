#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QTest>

#include "tests/support/ProgramSession.h"
#include "tests/ui/UiFixture.h"

namespace
{
// Under X11 key bindings a line edit claims Ctrl+E (end of line) and Ctrl+U (delete the line)
// for itself, and those are also keys of the window's menu table. The bindings exist only on
// an X display, so this program runs itself again in a session of its own (Xvfb and a bus).
class EditKeysTest : public CUiFixture
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display: " << CProgramSession::Unavailable();
        CUiFixture::SetUp();
        ASSERT_TRUE(WaitFor([&] { return m_pFrame->isActiveWindow(); }, 5000));
    }
};

TEST_F(EditKeysTest, WindowKeysActInTheEditsWhichKeepTheirEditingKeys)
{
    // Ctrl+E is Sound Alert on Error, also in the user's edits and in a read-only one.
    for (int nId : {1000, 1009, 1010, 1002})
    {
        Edit(nId)->setFocus();
        const int32_t bBefore = m_pDoc->IsSoundAlertOnError();
        QTest::keyClick(Edit(nId), Qt::Key_E, Qt::ControlModifier);
        EXPECT_EQ(m_pDoc->IsSoundAlertOnError(), bBefore ? 0 : 1) << nId;
    }

    // Ctrl+U opens User Agent and leaves the typed address alone.
    int nDialogs = 0;
    CDialogRunner::SetDialogHandler(
        [&](QDialog&)
        {
            ++nDialogs;
            return int(QDialog::Rejected);
        });
    Edit(1000)->setText(QStringLiteral("http://typed.example/"));
    Edit(1000)->setFocus();
    QTest::keyClick(Edit(1000), Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(nDialogs, 1);
    EXPECT_EQ(Text(1000), "http://typed.example/");

    // Select all stays with the edit, although Ctrl+A is also Full Alert on Error.
    const int32_t bFull = m_pDoc->IsFullAlertOnError();
    QTest::keyClick(Edit(1000), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Edit(1000)->selectedText(), "http://typed.example/");
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), bFull);
}
} // namespace

int main(int argc, char** argv)
{
    bool bListing = false;
    for (int i = 1; i < argc; ++i)
        bListing = bListing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    // Without Xvfb the tests skip, as the platform is not xcb.
    if (!bListing && !qEnvironmentVariableIsSet("VANTOREL_UNDER_XVFB") &&
        CProgramSession::Unavailable().empty())
    {
        // This program again, on a display and bus of its own; whatever happens to this
        // process, the session ends the run with it.
        CProgramSession session;
        session.SetEnv("VANTOREL_UNDER_XVFB", "1");
        std::vector<std::string> args = {std::filesystem::canonical("/proc/self/exe").string()};
        args.insert(args.end(), argv + 1, argv + argc);
        if (!session.Start(args))
            return 1;
        const CSupervisedProcess::CExit exit = session.WaitForExit(std::chrono::seconds(120));
        const std::string strOutput = session.Output();
        std::fwrite(strOutput.data(), 1, strOutput.size(), stdout);
        return exit.bEnded && exit.nSignal == 0 ? exit.nCode : 1;
    }
    if (qEnvironmentVariableIsSet("VANTOREL_UNDER_XVFB") && qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    return RunUiTests(argc, argv);
}
