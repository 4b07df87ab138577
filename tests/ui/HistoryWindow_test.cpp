#include <filesystem>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "history/HistoryCsv.h"
#include "history/HistoryStore.h"
#include "tests/support/FetchTestDir.h"
#include "tests/ui/HistoryWindowFixture.h"
#include "ui/history/HistoryOutageModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool Near(QRgb a, const QColor& b, int nTolerance = 0)
{
    return std::abs(qRed(a) - b.red()) <= nTolerance &&
           std::abs(qGreen(a) - b.green()) <= nTolerance &&
           std::abs(qBlue(a) - b.blue()) <= nTolerance;
}

// What one column of plot pixels holds.
struct CColumnPixels
{
    int nPhase = 0;   // pixels of any phase colour
    int nReddish = 0; // of the failure colour, also blended into the background
    int nBase = 0;    // of the background exactly
    bool bMark = false;
};

CColumnPixels ColumnAt(const QImage& image, const QRect& plot, int x, const QColor& base)
{
    CColumnPixels pixels;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
    {
        const QRgb px = image.pixel(x, y);
        for (int nPhase = 0; nPhase < CHistoryChart::PHASE_COUNT; ++nPhase)
            pixels.nPhase += Near(px, CHistoryChart::PhaseColor(nPhase)) ? 1 : 0;
        pixels.nBase += Near(px, base) ? 1 : 0;
        pixels.nReddish += qRed(px) > qGreen(px) + 25 && qRed(px) > qBlue(px) + 25 ? 1 : 0;
    }
    pixels.bMark = Near(image.pixel(x, plot.top() + 1), CHistoryChart::FailureColor());
    return pixels;
}

TEST_F(HistoryWindowTest, ChartMarksFailuresInRedAndLeavesTheGapEmptyInEitherThemeAndSize)
{
    // An outage from a third to (a third + 5 minutes) of the hour, no outcomes from 55% to 65%.
    Open(DemoHistory(s_nFromMs, s_nNowMs, 60000), CHistoryWindow::SPAN_HOUR);
    CHistoryChart* pChart = m_pWindow->Chart();
    const struct
    {
        const char* pszName;
        QColor base;
        QColor text;
        QSize size;
    } cases[] = {
        {"light", QColor(255, 255, 255), QColor(0, 0, 0), QSize(720, 260)},
        {"dark", QColor(32, 32, 32), QColor(224, 224, 224), QSize(720, 260)},
        {"small and dark", QColor(32, 32, 32), QColor(224, 224, 224), QSize(220, 90)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        QPalette pal = pChart->palette();
        pal.setColor(QPalette::Base, c.base);
        pal.setColor(QPalette::Text, c.text);
        pal.setColor(QPalette::Mid, c.text.darker(200));
        pChart->setPalette(pal);
        pChart->setMinimumSize(c.size);
        pChart->setMaximumSize(c.size);
        ASSERT_TRUE(WaitFor([&] { return pChart->size() == c.size; }, 2000));
        const QImage image = pChart->grab().toImage();
        const QRect plot = pChart->PlotRect();
        ASSERT_GT(plot.width(), 100);
        const auto X = [&](double dFraction)
        { return plot.left() + int(dFraction * plot.width()); };

        const CColumnPixels failed = ColumnAt(image, plot, X(1.0 / 3 + 2.5 / 60), c.base);
        EXPECT_TRUE(failed.bMark);
        EXPECT_EQ(failed.nPhase, 0);
        EXPECT_GT(failed.nReddish, plot.height() / 2);

        const CColumnPixels gap = ColumnAt(image, plot, X(0.60), c.base);
        EXPECT_FALSE(gap.bMark);
        EXPECT_EQ(gap.nPhase, 0);
        EXPECT_EQ(gap.nReddish, 0);
        // Nothing but the background, crossed by a few grid lines.
        EXPECT_GT(gap.nBase, plot.height() * 8 / 10);

        const CColumnPixels fine = ColumnAt(image, plot, X(0.20), c.base);
        EXPECT_GT(fine.nPhase, 0);
        EXPECT_EQ(fine.nReddish, 0);

        // Drawn in the palette: its background, and labels in its text colour left of the plot.
        EXPECT_TRUE(Near(image.pixel(image.width() - 2, 1), c.base));
        int nTextPixels = 0;
        for (int x = 0; x < plot.left() - 2; ++x)
            for (int y = 0; y < image.height(); ++y)
                nTextPixels += Near(image.pixel(x, y), c.text, 40) ? 1 : 0;
        EXPECT_GT(nTextPixels, 10);
    }
}

TEST_F(HistoryWindowTest, FiguresOutagesAndCertificateInTheLabels)
{
    // One outcome a minute; the last one at the present. Failures at 10-12 and 40, no outcomes
    // at 20-24 (a gap of six minutes), successes taking 100 + k ms.
    const auto Records = [](const std::string& strUrl, int64_t nCertExpiry)
    {
        std::vector<CHistoryRecord> records;
        for (int k = 0; k < 60; ++k)
        {
            if (k >= 20 && k <= 24)
                continue;
            CHistoryRecord record;
            record.m_nTimeMs = s_nFromMs + 60000 + int64_t(k) * 60000;
            record.m_strUrl = strUrl;
            record.m_nCertExpiry = nCertExpiry;
            if (k >= 10 && k <= 12)
            {
                record.m_nErrorCode = 12002;
                record.m_strErrorText =
                    k == 10 ? "ERROR_INTERNET_TIMEOUT : 12002" : "ERROR_INTERNET_OTHER : 12003";
            }
            else if (k == 40)
            {
                record.m_nErrorCode = 12007;
                record.m_strErrorText = "ERROR_INTERNET_NAME_NOT_RESOLVED : 12007";
            }
            else
            {
                record.m_nStatus = 200;
                record.m_phases.m_dFirstByteMs = 100 + k;
            }
            records.push_back(record);
        }
        return records;
    };
    const int64_t nTenDays = s_nNowMs / 1000 + 10 * 86400 + 3600;
    const struct
    {
        const char* pszName;
        std::string strUrl;
        int64_t nCertExpiry;
        int32_t nWarningDays;
        const char* pszCertificate; // empty: hidden
        bool bWarning;
    } cases[] = {
        {"fewer days left than the warning", "https://example.test/", nTenDays, 14,
         "\u26a0 Certificate: 10 days left", true},
        {"more days left than the warning", "https://example.test/", nTenDays, 10,
         "Certificate: 10 days left", false},
        {"expired", "https://example.test/", s_nNowMs / 1000 - 100, 14,
         "\u26a0 Certificate: expired on", true},
        {"plain http", "http://example.test/", 0, 14, "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        Open(Records(c.strUrl, c.nCertExpiry), CHistoryWindow::SPAN_HOUR);
        m_pWindow->SetCertificateWarningDays(c.nWarningDays);
        // Held: 53 minutes, of which the failures hold 4.
        EXPECT_EQ(Text("uptime"), "92.45 %");
        EXPECT_EQ(Text("failures"), "4");
        EXPECT_EQ(Text("median"), "133 ms");
        EXPECT_EQ(Text("p95"), "157 ms");
        EXPECT_EQ(Text("status"), "55 outcomes");

        const std::vector<QStringList> rows = Outages();
        ASSERT_EQ(rows.size(), 2u);
        // Newest first.
        const struct
        {
            int k;
            int kEnd;
            const char* pszLength;
            const char* pszError;
        } outages[] = {
            {40, 41, "1 min 00 s", "name not resolved (ERROR_INTERNET_NAME_NOT_RESOLVED, 12007)"},
            {10, 13, "3 min 00 s", "timed out (ERROR_INTERNET_TIMEOUT, 12002)"}};
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(rows[i], QStringList({LocalTime(s_nFromMs + 60000 + outages[i].k * 60000),
                                            LocalTime(s_nFromMs + 60000 + outages[i].kEnd * 60000),
                                            outages[i].pszLength, outages[i].pszError}))
                << i;
        EXPECT_EQ(Text("outagesTitle"), "Outages: 2");

        QLabel* pCertificate = m_pWindow->findChild<QLabel*>(QStringLiteral("certificate"));
        EXPECT_EQ(pCertificate->isVisible(), *c.pszCertificate != 0);
        if (*c.pszCertificate)
            EXPECT_TRUE(pCertificate->text().startsWith(QString::fromUtf8(c.pszCertificate)))
                << pCertificate->text().toStdString();
        else
            EXPECT_TRUE(pCertificate->text().isEmpty()) << pCertificate->text().toStdString();
        EXPECT_EQ(pCertificate->property("warning").toBool(), c.bWarning);
        delete m_pWindow.data();
    }
}

TEST_F(HistoryWindowTest, ExportsTheSpanAsCsvThroughTheFileSeam)
{
    std::vector<CHistoryRecord> records = DemoHistory(s_nFromMs, s_nNowMs, 60000);
    records[5].m_nErrorCode = 1;
    records[5].m_strErrorText = "said \"no\", then stopped : 1";
    Open(records, CHistoryWindow::SPAN_HOUR);
    CFetchTestDir dir;
    QStringList messages;
    CDialogRunner::SetMessageHandler([&](QWidget*, const QString& strText)
                                     { messages << strText; });
    const struct
    {
        const char* pszName;
        std::string strPath; // empty: cancelled
        bool bWritten;
    } cases[] = {
        {"cancelled", "", false},
        {"a folder that does not exist", dir.File("none/history.csv"), false},
        {"written", dir.File("history.csv"), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        QString strSuggested;
        int nAsked = 0;
        CDialogRunner::SetFileNameHandler(
            [&](QWidget* pParent, const QString&, const QString& strName)
            {
                ++nAsked;
                EXPECT_EQ(pParent, m_pWindow.data());
                strSuggested = strName;
                return QString::fromStdString(c.strPath);
            });
        messages.clear();
        m_pWindow->findChild<QPushButton*>(QStringLiteral("export"))->click();
        EXPECT_EQ(nAsked, 1);
        EXPECT_TRUE(strSuggested.endsWith(QStringLiteral(".csv"))) << strSuggested.toStdString();
        if (c.strPath.empty())
        {
            Settle(50);
            EXPECT_TRUE(messages.isEmpty());
            continue;
        }
        ASSERT_TRUE(
            WaitFor([&] { return Text("status").startsWith("Exported") || !messages.isEmpty(); }));
        EXPECT_EQ(std::filesystem::exists(c.strPath), c.bWritten);
        if (!c.bWritten)
        {
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QStringLiteral("none/history.csv")))
                << messages[0].toStdString();
            continue;
        }
        EXPECT_TRUE(messages.isEmpty());
        std::ifstream file(c.strPath, std::ios::binary);
        const std::string strText((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        // The header, then every outcome of the span, in order, quoted where needed.
        std::string strExpected = CHistoryCsv::Header();
        for (const CHistoryRecord& record : records)
            CHistoryCsv::AppendRow(strExpected, record);
        EXPECT_EQ(strText, strExpected);
        EXPECT_NE(strText.find(",\"said \"\"no\"\", then stopped : 1\","), std::string::npos);
        EXPECT_EQ(Text("status"), QStringLiteral("Exported %1 outcomes to %2")
                                      .arg(records.size())
                                      .arg(QString::fromStdString(c.strPath)));
    }
}

TEST_F(HistoryWindowTest, QueryRunsOffTheUserInterfaceThreadAndANewerOneSupersedesIt)
{
    Open(DemoHistory(s_nNowMs - int64_t(30) * 24 * s_nHourMs, s_nNowMs, 60000),
         CHistoryWindow::SPAN_HOUR, false, true);
    ASSERT_TRUE(m_pSource->WaitForQueries(1));
    EXPECT_NE(m_pSource->QueryThread(), std::this_thread::get_id());
    // The user-interface thread goes on while Query waits: timers fire, the window says so.
    bool bTimer = false;
    QTimer::singleShot(0, [&] { bTimer = true; });
    EXPECT_TRUE(WaitFor([&] { return bTimer; }, 2000));
    EXPECT_TRUE(m_pWindow->IsLoading());
    EXPECT_EQ(Text("status"), "Loading...");
    EXPECT_EQ(Text("uptime"), "-");

    // Another span while the first query still waits: only that one's result is shown.
    m_pWindow->SetSpan(CHistoryWindow::SPAN_30_DAYS);
    Settle(50);
    EXPECT_EQ(m_nLoaded, 0);
    EXPECT_EQ(m_pSource->Spans().size(), 1u);
    m_pSource->Release();
    ASSERT_TRUE(WaitFor([&] { return m_nPainted > 0; }));
    Settle(50);
    EXPECT_EQ(m_nLoaded, 1);
    EXPECT_FALSE(m_pWindow->IsLoading());
    const auto spans = m_pSource->Spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], std::make_pair(s_nFromMs, s_nNowMs));
    EXPECT_EQ(spans[1], std::make_pair(s_nNowMs - int64_t(30) * 24 * s_nHourMs, s_nNowMs));
    ASSERT_NE(m_pWindow->Result(), nullptr);
    EXPECT_EQ(m_pWindow->Result()->m_request.m_nFromMs, spans[1].first);
    EXPECT_EQ(Text("status"),
              QStringLiteral("%L1 outcomes").arg(m_pWindow->Result()->m_arrRecords.size()));
    EXPECT_GT(m_pWindow->Result()->m_arrRecords.size(), 30000u);
}

TEST_F(HistoryWindowTest, ClosingWhileAQueryWaitsNeitherWaitsForItNorCrashes)
{
    Open(DemoHistory(s_nFromMs, s_nNowMs, 60000), CHistoryWindow::SPAN_HOUR, false, true);
    ASSERT_TRUE(m_pSource->WaitForQueries(1));
    m_pWindow->close();
    // Deleted on close, while the query still waits.
    ASSERT_TRUE(WaitFor([&] { return m_pWindow.isNull(); }, 2000));
    EXPECT_EQ(m_pSource->InQuery(), 1);

    // The query ends later; its thread lets the source go and hands nothing to anyone.
    m_pSource->Release();
    EXPECT_TRUE(WaitFor([&] { return m_pSource.use_count() == 1; }, 5000));
    Settle(50);
    EXPECT_EQ(m_nLoaded, 0);
}

TEST_F(HistoryWindowTest, AReasonTheHistoryCannotBeReadIsShownWithoutWideningTheWindow)
{
    // As the store says when history is off: a long folder name in one line.
    struct CFailingHistory final : CHistorySource
    {
        std::vector<CHistoryRecord> Query(int64_t, int64_t) override
        {
            throw std::runtime_error("history is off for this run: the folder /" +
                                     std::string(300, 'f') + " cannot be made or written");
        }
    };
    QPointer<CHistoryWindow> pWindow = new CHistoryWindow(std::make_shared<CFailingHistory>());
    pWindow->resize(780, 560);
    int nLoaded = 0;
    QObject::connect(pWindow, &CHistoryWindow::Loaded, [&] { ++nLoaded; });
    pWindow->show();
    ASSERT_TRUE(WaitFor([&] { return nLoaded > 0; }));
    Settle(50);
    auto* pStatus = pWindow->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(pStatus, nullptr);
    EXPECT_TRUE(pStatus->text().startsWith(
        QStringLiteral("Could not read the history: history is off for this run: ")))
        << pStatus->text().toStdString();
    EXPECT_TRUE(pStatus->toolTip().endsWith(QStringLiteral("cannot be made or written")))
        << pStatus->toolTip().toStdString();
    EXPECT_LE(pWindow->width(), 780);
    EXPECT_LE(pWindow->minimumSizeHint().width(), 780);
    delete pWindow.data();
}

TEST_F(HistoryWindowTest, AHistoryFileThatIsANamedPipeIsRefusedAndTheWindowSaysWhy)
{
    // The real store: its writer and the window's reader would each wait on the pipe.
    CFetchTestDir dir;
    const std::string strFile = dir.File("history.sqlite");
    ASSERT_EQ(::mkfifo(strFile.c_str(), 0600), 0);
    auto pStore = std::make_shared<CHistoryStore>();
    pStore->Open(strFile, 90LL * 24 * s_nHourMs, 256LL << 20);
    QPointer<CHistoryWindow> pWindow = new CHistoryWindow(pStore);
    int nLoaded = 0;
    QObject::connect(pWindow, &CHistoryWindow::Loaded, [&] { ++nLoaded; });
    pWindow->show();
    const bool bLoaded = WaitFor([&] { return nLoaded > 0; });
    if (!bLoaded)
    {
        // A writer on the pipe lets a loader that waits in its open go.
        const int fd = ::open(strFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        WaitFor([&] { return nLoaded > 0; }, 5000);
        if (fd >= 0)
            ::close(fd);
    }
    auto* pStatus = pWindow->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_NE(pStatus, nullptr);
    const std::string strStatus = pStatus->text().toStdString();
    EXPECT_TRUE(bLoaded) << "the window still says: " << strStatus;
    EXPECT_EQ(strStatus.rfind("Could not read the history: ", 0), 0u) << strStatus;
    EXPECT_NE(strStatus.find(strFile + ": it is a named pipe, not a regular file"),
              std::string::npos)
        << strStatus;
    delete pWindow.data();
    pStore->Close();
    EXPECT_TRUE(std::filesystem::is_fifo(strFile));
}

TEST_F(HistoryWindowTest, RendersAScriptedHistoryToAPicture)
{
    // The picture for the documentation (docs/history-window.png), written into the build tree.
    const int64_t nDayMs = 24 * s_nHourMs;
    Open(DemoHistory(s_nNowMs - nDayMs, s_nNowMs, 60000), CHistoryWindow::SPAN_DAY);
    m_pWindow->resize(780, 560);
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->size() == QSize(780, 560); }, 2000));
    Settle(50);
    const QImage image = m_pWindow->grab().toImage();
    ASSERT_TRUE(image.save(QStringLiteral("history-window.png")));
    QImage reread(QStringLiteral("history-window.png"));
    ASSERT_FALSE(reread.isNull());
    EXPECT_EQ(reread.size(), image.size());
    EXPECT_EQ(Outages().size(), 1u);
}

TEST(HistoryTextTest, FiguresAsTheWindowWritesThem)
{
    // Truncated, never rounded up: 100.00 % only without a failure.
    const std::pair<double, const char*> uptimes[] = {
        {100, "100.00 %"}, {99.999, "99.99 %"}, {92.4528, "92.45 %"}, {0, "0.00 %"}, {-1, "-"}};
    for (const auto& [dPercent, pszText] : uptimes)
        EXPECT_EQ(CHistoryWindow::UptimeText(dPercent), pszText) << dPercent;
    const std::pair<double, const char*> times[] = {{4.25, "4.3 ms"},  {10, "10 ms"},
                                                    {187.4, "187 ms"}, {999.4, "999 ms"},
                                                    {1250, "1.25 s"},  {-1, "-"}};
    for (const auto& [dMs, pszText] : times)
        EXPECT_EQ(CHistoryWindow::MsText(dMs), pszText) << dMs;
    const std::pair<int64_t, const char*> lengths[] = {{0, "0 s"},
                                                       {59999, "59 s"},
                                                       {65000, "1 min 05 s"},
                                                       {3600000 + 120000, "1 h 02 min"},
                                                       {2 * 86400000 + 4 * 3600000, "2 d 04 h"}};
    for (const auto& [nMs, pszText] : lengths)
        EXPECT_EQ(CHistoryOutageModel::LengthText(nMs), pszText) << nMs;
}

// The first error of each outage in plain words where its number has them, else the text the
// history keeps; computed from the records as the window does.
TEST(HistoryOutageModel, FirstErrorSaysWhyInPlainWords)
{
    const struct
    {
        int32_t nErrorCode;
        const char* pszErrorText;
        const char* pszShown;
    } failures[] = {
        {12029, "ERROR_INTERNET_CANNOT_CONNECT : 12029",
         "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)"},
        {502, "HTTP_STATUS_BAD_GATEWAY : 502", "HTTP 502 Bad Gateway (HTTP_STATUS_BAD_GATEWAY)"},
        {12003, "ERROR_INTERNET_EXTENDED_ERROR : 12003", "ERROR_INTERNET_EXTENDED_ERROR : 12003"},
        {1, "said \"no\", then stopped : 1", "said \"no\", then stopped : 1"},
    };
    // Each failure, then a success a minute later, then a second failure of another kind that
    // the outage does not show.
    std::vector<CHistoryRecord> records;
    int64_t nAtMs = 1798790400000;
    for (const auto& f : failures)
    {
        CHistoryRecord failure;
        failure.m_nTimeMs = nAtMs;
        failure.m_nErrorCode = f.nErrorCode;
        failure.m_nStatus = f.nErrorCode < 1000 ? f.nErrorCode : 0;
        failure.m_strErrorText = f.pszErrorText;
        records.push_back(failure);
        failure.m_nTimeMs = nAtMs += 60000;
        failure.m_nErrorCode = 12002;
        failure.m_nStatus = 0;
        failure.m_strErrorText = "ERROR_INTERNET_TIMEOUT : 12002";
        records.push_back(failure);
        CHistoryRecord success;
        success.m_nTimeMs = nAtMs += 60000;
        success.m_nStatus = 200;
        records.push_back(success);
        nAtMs += 60000;
    }
    auto pResult = std::make_shared<CHistoryLoader::CResult>();
    pResult->m_summary = CHistorySummary::Compute(records, nAtMs, 60);
    CHistoryOutageModel model;
    model.SetResult(pResult);
    ASSERT_EQ(model.rowCount(), int(std::size(failures)));
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
    {
        // Newest first.
        const auto& f = failures[std::size(failures) - 1 - size_t(nRow)];
        EXPECT_EQ(model.data(model.index(nRow, CHistoryOutageModel::COLUMN_FIRST_ERROR))
                      .toString()
                      .toStdString(),
                  f.pszShown)
            << nRow;
    }
}

// The frame's History item over the real document and view.
class HistoryFrameTest : public CUiFixture
{
protected:
    std::string Settings() override { return "URLPingInterval=45\n"; }
    QAction* History() { return m_pFrame->Action(CMainFrame::ID_OPTIONS_HISTORY); }
    void CtrlH()
    {
        QWidget* pTarget = QApplication::focusWidget() ? QApplication::focusWidget() : m_pView;
        QTest::keyClick(pTarget, Qt::Key_H, Qt::ControlModifier);
        QApplication::processEvents();
    }
};

TEST_F(HistoryFrameTest, CtrlHOpensTheWindowNotModalOnceAHistoryIsGiven)
{
    ASSERT_NE(History(), nullptr);
    EXPECT_EQ(History()->text(), "&History...\tCtrl+H");
    auto* pOptions = qobject_cast<QMenu*>(History()->parent());
    ASSERT_NE(pOptions, nullptr);
    EXPECT_EQ(pOptions->title(), "&Options");

    // Without a history: greyed, and the key opens nothing.
    EXPECT_FALSE(History()->isEnabled());
    Child<QPushButton>(1007)->setFocus();
    CtrlH();
    EXPECT_EQ(m_pFrame->HistoryWindow(), nullptr);

    auto pSource = std::make_shared<CScriptedHistory>(
        DemoHistory(QDateTime::currentMSecsSinceEpoch() - s_nHourMs * 24,
                    QDateTime::currentMSecsSinceEpoch(), 60000));
    m_pFrame->SetHistory(pSource, 30);
    EXPECT_TRUE(History()->isEnabled());
    // The key acts also from the address edit.
    Edit(1000)->setFocus();
    CtrlH();
    QPointer<CHistoryWindow> pWindow = m_pFrame->HistoryWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_TRUE(pWindow->isVisible());
    EXPECT_TRUE(pWindow->isWindow());
    EXPECT_FALSE(pWindow->isModal());
    EXPECT_FALSE(CDialogRunner::IsRunning());
    ASSERT_TRUE(WaitFor([&] { return pWindow->Result() != nullptr; }));
    // The interval comes from the document.
    EXPECT_EQ(pWindow->Result()->m_request.m_nUrlIntervalS, 45);
    EXPECT_EQ(m_pDoc->GetUrlInterval(), 45);

    // The main window still takes its keys, and the item again brings the same window.
    const int32_t bBefore = m_pDoc->IsFullAlertOnError();
    m_pFrame->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->isActiveWindow(); }, 2000));
    Child<QPushButton>(1007)->setFocus();
    QTest::keyClick(Child<QPushButton>(1007), Qt::Key_A, Qt::ControlModifier);
    EXPECT_NE(m_pDoc->IsFullAlertOnError(), bBefore);
    History()->trigger();
    EXPECT_EQ(m_pFrame->HistoryWindow(), pWindow.data());
    EXPECT_TRUE(pSource->WaitForQueries(2));

    // Closing the main window closes it too.
    m_pFrame->close();
    EXPECT_TRUE(WaitFor([&] { return pWindow.isNull(); }, 2000));
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
