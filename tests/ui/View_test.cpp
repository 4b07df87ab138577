#include <regex>

#include <QClipboard>
#include <QTest>
#include <QTextDocument>

#include "core/MonitorMessages.h"
#include "tests/ui/UiFixture.h"

namespace
{
using ViewTest = CUiFixture;

TEST_F(ViewTest, FormCarriesItsControlsInTabOrder)
{
    EXPECT_EQ(Edit(1010)->echoMode(), QLineEdit::Password);
    for (int nId : {1002, 1004, 1003, 1012, 1013, 1005, 1006, 1001})
        EXPECT_TRUE(Edit(nId)->isReadOnly()) << nId;
    for (int nId : {1000, 1009, 1010})
        EXPECT_FALSE(Edit(nId)->isReadOnly()) << nId;
    EXPECT_TRUE(Child<QPlainTextEdit>(1008)->isReadOnly());
    EXPECT_EQ(Child<QCheckBox>(1011)->text(), "Disable");
    EXPECT_EQ(Child<QPushButton>(1007)->text(), "Send");

    const int order[] = {1000, 1009, 1010, 1007, 1002, 1003, 1004,
                         1008, 1005, 1006, 1011, 1001, 1012, 1013};
    QWidget* pWidget = Edit(1000);
    for (size_t i = 1; i < std::size(order); ++i)
    {
        pWidget = pWidget->nextInFocusChain();
        while (pWidget->focusPolicy() == Qt::NoFocus || pWidget->objectName().isEmpty())
            pWidget = pWidget->nextInFocusChain();
        EXPECT_EQ(pWidget->objectName().toInt(), order[i]) << "after " << order[i - 1];
    }
}

TEST_F(ViewTest, FirstFocusOfTheUrlEditLandsOnSend)
{
    EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(1007));
    EXPECT_EQ(m_pView->m_bFirstUrlFocus, 0);
    EXPECT_EQ(m_pView->m_bRefresh, 1);
    // From then on the edit keeps the focus and holds refreshes back.
    Edit(1000)->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), Edit(1000));
    EXPECT_EQ(m_pView->m_bRefresh, 0);
}

TEST_F(ViewTest, ResultsFillTheFieldsAndSuccessRaisesTheSuccessAlerts)
{
    m_pDoc->ToggleSoundAlertOnSuccess();
    m_pDoc->ToggleFullAlertOnSuccess();
    m_pFrame->showMinimized();
    SendAndWait(m_server.Url("/ok"), "200");
    // The first outcome after a Send only hands the address over; the next one counts.
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    EXPECT_EQ(Text(1005), "0");
    EXPECT_EQ(Child<QPlainTextEdit>(1008)->toPlainText(), "hello");
    EXPECT_EQ(Text(1004), "5");
    EXPECT_FALSE(Text(1003).isEmpty());
    EXPECT_FALSE(Text(1012).isEmpty());
    // The retrieval time's tooltip splits it into the phases of the fetch.
    EXPECT_TRUE(std::regex_match(
        Child<QLineEdit>(1012)->toolTip().toStdString(),
        std::regex("lookup [0-9.]+ ms, connect [0-9.]+ ms, TLS 0\\.0 ms, first byte [0-9.]+ ms, "
                   "transfer [0-9.]+ ms; total [0-9.]+ ms")))
        << Child<QLineEdit>(1012)->toolTip().toStdString();
    EXPECT_EQ(Text(1000).toStdString(), m_server.Url("/ok"));
    EXPECT_GE(m_sound.Count(CSoundPlayer::SOUND_INFORMATION), 1);
    EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), 0);
    EXPECT_GE(m_activator.m_nRestores, 1);
    EXPECT_FALSE(m_pFrame->isMinimized());
}

TEST_F(ViewTest, BodyLinesAndBreaksShowOnLinesOfTheirOwn)
{
    SendAndWait(m_server.Url("/lines"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    EXPECT_EQ(m_pView->m_strBody, "one\r\ntwo<br>\r\nthree");
    EXPECT_EQ(Child<QPlainTextEdit>(1008)->document()->blockCount(), 3);
    EXPECT_EQ(Child<QPlainTextEdit>(1008)->toPlainText(), "one\ntwo<br>\nthree");
}

TEST_F(ViewTest, AVeryLongBodyIsCutForDisplayWithItsWholeLength)
{
    SendAndWait(m_server.Url("/long"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    const std::string& strBody = LongBody();
    EXPECT_EQ(Text(1004), QString::number(strBody.size()));

    const QString strShown = Child<QPlainTextEdit>(1008)->toPlainText();
    const QString strNote =
        QStringLiteral("\n\n[Cut for display: the whole body is %1 bytes]").arg(strBody.size());
    ASSERT_TRUE(strShown.endsWith(strNote)) << strShown.right(200).toStdString();
    const QByteArray shown = strShown.chopped(strNote.size()).toUtf8();
    // The beginning of the body, whole characters only, and enough of it to read.
    EXPECT_EQ(strBody.compare(0, size_t(shown.size()), shown.constData(), size_t(shown.size())), 0);
    EXPECT_FALSE(strShown.contains(QChar::ReplacementCharacter));
    EXPECT_GE(shown.size(), 4096);
    EXPECT_LE(size_t(shown.size()), CVantorelView::kBodyShownBytes);

    // A short body afterwards is shown whole again.
    Send(m_server.Url("/lines"));
    ASSERT_TRUE(WaitFor([&] { return Text(1004) == "16"; }));
    EXPECT_EQ(Child<QPlainTextEdit>(1008)->toPlainText(), "one\ntwo<br>\nthree");
}

TEST(ViewBodyForDisplay, EveryLimitCutsTheBodyItBinds)
{
    auto repeat = [](const std::string& strUnit, size_t nBytes)
    {
        std::string str;
        while (str.size() < nBytes)
            str += strUnit;
        return str;
    };
    struct
    {
        const char* pszShape;
        std::string strBody;
        bool bCut;
    } cases[] = {
        {"a page of short lines", repeat("<p>text</p>\r\n", 40 * 1024), false},
        {"one long line with spaces", repeat("word ", 64 * 1024), true},
        {"short lines beyond the size", repeat(std::string(70, 'a') + "\r\n", 1024 * 1024), true},
        {"empty lines", repeat("\r\n", 64 * 1024), true},
        {"lone carriage returns", repeat("\r", 64 * 1024), true},
        {"long lines one after another", repeat(std::string(3000, 'x') + "\n", 64 * 1024), true},
    };
    for (const auto& c : cases)
    {
        const std::string strShown = CVantorelView::BodyForDisplay(c.strBody, c.strBody.size());
        if (!c.bCut)
        {
            EXPECT_EQ(strShown, c.strBody) << c.pszShape;
            continue;
        }
        const std::string strNote = "\r\n\r\n[Cut for display: the whole body is " +
                                    std::to_string(c.strBody.size()) + " bytes]";
        ASSERT_GT(strShown.size(), strNote.size()) << c.pszShape;
        const size_t nPart = strShown.size() - strNote.size();
        EXPECT_EQ(strShown.substr(nPart), strNote) << c.pszShape;
        EXPECT_EQ(c.strBody.compare(0, nPart, strShown, 0, nPart), 0) << c.pszShape;
        EXPECT_LE(nPart, CVantorelView::kBodyShownBytes) << c.pszShape;
        size_t nLines = 1;
        size_t nSquares = 0;
        size_t nLine = 0;
        for (size_t i = 0; i < nPart; ++i)
        {
            const bool bBreak = strShown[i] == '\n' || strShown[i] == '\r';
            if (bBreak && !(strShown[i] == '\r' && i + 1 < nPart && strShown[i + 1] == '\n'))
                ++nLines;
            nLine = bBreak ? 0 : nLine + 1;
            nSquares += bBreak ? 0 : nLine;
        }
        EXPECT_LE(nLines, CVantorelView::kBodyShownLines + 1) << c.pszShape;
        EXPECT_LE(nSquares, CVantorelView::kBodyShownLongLine * CVantorelView::kBodyShownLongLine)
            << c.pszShape;
    }
}

TEST_F(ViewTest, ALongAddressShowsItsBeginningAfterARefresh)
{
    const std::string strUrl = m_server.Url("/ok?") + std::string(400, 'q');
    SendAndWait(strUrl, "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    EXPECT_EQ(Text(1000).toStdString(), strUrl);
    EXPECT_EQ(Edit(1000)->cursorPosition(), 0);
    // Painting scrolls the text to the cursor: the host is in view.
    Edit(1000)->grab();
    EXPECT_LT(Edit(1000)->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              Edit(1000)->width() / 4);
}

TEST_F(ViewTest, ErrorsRaiseTheErrorAlerts)
{
    struct
    {
        std::string strUrl;
        const char* pszErrorCode;
    } cases[] = {
        {m_server.Url("/missing"), "404"},
        {"http://127.0.0.1:" + std::to_string(FetchClosedPort()) + "/", "12029"},
    };
    for (const auto& c : cases)
    {
        m_sound.m_arrPlayed.clear();
        m_activator.m_nRestores = 0;
        m_pFrame->showMinimized();
        Send(c.strUrl);
        ASSERT_TRUE(WaitFor([&] { return Text(1005) == c.pszErrorCode && !Text(1003).isEmpty(); }))
            << c.strUrl;
        EXPECT_GE(m_sound.Count(CSoundPlayer::SOUND_WARNING), 1) << c.strUrl;
        EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_INFORMATION), 0) << c.strUrl;
        EXPECT_GE(m_activator.m_nRestores, 1) << c.strUrl;
        EXPECT_FALSE(m_pFrame->isMinimized()) << c.strUrl;
        EXPECT_EQ(Text(1013), "0");
    }
}

TEST_F(ViewTest, NoAlertWhileDisabledButTheFieldsRefresh)
{
    m_pDoc->ToggleSoundAlertOnSuccess();
    m_pDoc->ToggleFullAlertOnSuccess();
    m_pDoc->SetDisabled(1);
    SendAndWait(m_server.Url("/missing"), "404");
    Settle(200);
    EXPECT_TRUE(m_sound.m_arrPlayed.empty());
    EXPECT_EQ(m_activator.m_nRestores, 0);
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());
}

TEST_F(ViewTest, SendEmptiesTheResultsAndFetchesAtOnceAlsoWhileDisabled)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    for (int bDisabled : {0, 1})
    {
        m_pDoc->SetDisabled(bDisabled);
        const size_t nBefore = m_server.RequestCount();
        Send(m_server.Url("/missing"));
        // Emptied before any outcome has come back.
        for (int nId : {1002, 1003, 1004, 1005, 1006, 1012, 1001})
            EXPECT_TRUE(Text(nId).isEmpty()) << nId;
        EXPECT_TRUE(Child<QPlainTextEdit>(1008)->toPlainText().isEmpty());
        EXPECT_TRUE(Child<QLineEdit>(1012)->toolTip().isEmpty());
        EXPECT_EQ(Text(1013), "0");
        // The period is a minute: only Send can make this fetch happen this soon.
        ASSERT_TRUE(WaitFor([&] { return Text(1002) == "404"; }, 5000)) << bDisabled;
        EXPECT_GT(m_server.RequestCount(), nBefore);
        EXPECT_EQ(m_pDoc->IsDisabled(), bDisabled);
        Send(m_server.Url("/ok"));
        ASSERT_TRUE(WaitFor([&] { return Text(1002) == "200"; }, 5000));
    }
}

TEST_F(ViewTest, SendWithARefusedAddressShowsBadUrlAndChangesNothing)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    const size_t nRequests = m_server.RequestCount();
    Send("http://");
    EXPECT_EQ(m_notice.m_nShown, 1);
    EXPECT_EQ(Text(1002), "200");
    EXPECT_EQ(Text(1013), "1");
    EXPECT_EQ(Child<QPlainTextEdit>(1008)->toPlainText(), "hello");
    std::string strUrl, strUser, strPassword;
    m_pDoc->GetTarget(strUrl, strUser, strPassword);
    EXPECT_EQ(strUrl, m_server.Url("/ok"));
    EXPECT_EQ(m_pDoc->GetSuccessCount(), 1);
    Settle(300);
    EXPECT_EQ(m_server.RequestCount(), nRequests);
}

TEST_F(ViewTest, NothingRefreshesWhileAnEditHasTheFocus)
{
    for (int nEdit : {1000, 1009, 1010})
    {
        SendAndWait(m_server.Url("/missing"), "404");
        m_sound.m_arrPlayed.clear();
        Send(m_server.Url("/ok"));
        Edit(nEdit)->setFocus();
        ASSERT_EQ(m_pView->m_bRefresh, 0);
        // The outcome is in the document, and its message reaches the view, which holds it.
        ASSERT_TRUE(WaitFor([&] { return m_pDoc->GetSuccessCount() == 1; }));
        Settle(200);
        EXPECT_TRUE(Text(1002).isEmpty()) << nEdit;
        EXPECT_TRUE(m_sound.m_arrPlayed.empty()) << nEdit;
        m_pDoc->SetPingText("Reply 1 milliseconds");
        m_pDoc->PostToViews(WM_PING_RESULT);
        Settle(50);
        EXPECT_TRUE(Text(1001).isEmpty()) << nEdit;

        Child<QPushButton>(1007)->setFocus();
        ASSERT_EQ(m_pView->m_bRefresh, 1);
        m_pDoc->PostToViews(WM_URL_RESULT);
        ASSERT_TRUE(WaitFor([&] { return Text(1002) == "200"; }, 2000)) << nEdit;
        EXPECT_EQ(Text(1013), "1");
        EXPECT_EQ(Text(1001), "Reply 1 milliseconds");
    }
}

TEST_F(ViewTest, TickingDisableMinimisesAndClearingItDoesNotRestore)
{
    Child<QCheckBox>(1011)->click();
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    EXPECT_EQ(m_activator.m_nMinimizes, 1);
    EXPECT_TRUE(m_pFrame->isMinimized());
    Child<QCheckBox>(1011)->click();
    EXPECT_EQ(m_pDoc->IsDisabled(), 0);
    EXPECT_TRUE(m_pFrame->isMinimized());
    EXPECT_EQ(m_activator.m_nRestores, 0);
}

TEST_F(ViewTest, PasteAndSelectAllStayWithTheUrlEdit)
{
    QApplication::clipboard()->setText(QStringLiteral("http://pasted.example/"));
    Edit(1000)->setFocus();
    Edit(1000)->clear();
    QTest::keyClick(Edit(1000), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(1000), "http://pasted.example/");

    const int bFullOnError = m_pDoc->IsFullAlertOnError();
    QTest::keyClick(Edit(1000), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Edit(1000)->selectedText(), "http://pasted.example/");
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), bFullOnError);
    QTest::keyClick(Edit(1000), Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(Text(1000).isEmpty());
    QTest::keyClick(Edit(1000), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(1000), "http://pasted.example/");

    // Elsewhere in the window the same key is the accelerator.
    Child<QPushButton>(1007)->setFocus();
    QTest::keyClick(Child<QPushButton>(1007), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), bFullOnError ? 0 : 1);
}

TEST_F(ViewTest, SelectAllAndCopyStayWithTheBodyBox)
{
    auto* pBody = Child<QPlainTextEdit>(1008);
    pBody->setPlainText(QStringLiteral("first line\nsecond line"));
    pBody->setFocus();
    const int bFullOnError = m_pDoc->IsFullAlertOnError();
    QApplication::clipboard()->clear();

    // Ctrl+A is also Full Alert on Error; in the read-only box it selects the body.
    QTest::keyClick(pBody, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pBody->textCursor().selectedText(), QStringLiteral("first line") +
                                                      QChar(QChar::ParagraphSeparator) +
                                                      QStringLiteral("second line"));
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), bFullOnError);
    QTest::keyClick(pBody, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), bFullOnError);

    // The box keeps only those: the window's own keys still act from it.
    const int bSoundOnError = m_pDoc->IsSoundAlertOnError();
    QTest::keyClick(pBody, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(m_pDoc->IsSoundAlertOnError(), bSoundOnError ? 0 : 1);
}

TEST_F(ViewTest, PingMessageShowsTheDocumentsPingText)
{
    m_pDoc->SetPingText("Reply 3 milliseconds");
    m_pDoc->PostToViews(WM_PING_RESULT);
    ASSERT_TRUE(WaitFor([&] { return Text(1001) == "Reply 3 milliseconds"; }, 2000));
    EXPECT_TRUE(m_sound.m_arrPlayed.empty());
}

class StartMinimizedTest : public CUiFixture
{
protected:
    std::string Settings() override { return "StartMinimizedFlag=1\nDisabledFlag=1\n"; }
};

TEST_F(StartMinimizedTest, OpensMinimisedWithTheDisableBoxTicked)
{
    EXPECT_TRUE(m_pFrame->isMinimized());
    EXPECT_TRUE(m_pFrame->isVisible());
    // Ticked before any result arrives, so that a click clears it and the flag together.
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());
    Child<QCheckBox>(1011)->click();
    EXPECT_FALSE(Child<QCheckBox>(1011)->isChecked());
    EXPECT_EQ(m_pDoc->IsDisabled(), 0);
    m_pDoc->PostToViews(WM_URL_RESULT);
    Settle(100);
    EXPECT_FALSE(Child<QCheckBox>(1011)->isChecked());
}

class RefusedStoredUrlTest : public CUiFixture
{
protected:
    std::string Settings() override { return "URL=http://\nStartPingFlag=1\n"; }
};

TEST_F(RefusedStoredUrlTest, ShowsBadUrlOnceAtStartAndWaitsForSend)
{
    EXPECT_EQ(m_notice.m_nShown, 1);
    Settle(300);
    EXPECT_NE(m_pDoc->GetUrlMonitor()->IsSuspended(), 0);
    EXPECT_EQ(m_server.RequestCount(), 0u);
    SendAndWait(m_server.Url("/ok"), "200");
    EXPECT_EQ(m_notice.m_nShown, 1);
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
