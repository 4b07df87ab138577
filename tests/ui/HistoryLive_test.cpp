#include <QHeaderView>
#include <QHelpEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolTip>

#include "tests/ui/HistoryWindowFixture.h"
#include "tests/ui/UiFixture.h"
#include "ui/history/HistoryOutageModel.h"

#include <QAction>
#include <QComboBox>
#include <cstring>

// The History window as it follows an address: whose history, live reads paced by its clock,
// the chart's axis, scale, tooltips and zoom, the fit of a short history, the screen's area.
namespace
{
constexpr int64_t s_nMinuteMs = 60000;
constexpr int64_t s_nDayMs = 24 * s_nHourMs;

// A success of nMs at nAtMs.
CHistoryRecord Success(int64_t nAtMs, double dMs, const std::string& strUrl = "https://a.test/x")
{
    CHistoryRecord record;
    record.m_nTimeMs = nAtMs;
    record.m_strUrl = strUrl;
    record.m_nStatus = 200;
    record.m_phases.m_dConnectMs = dMs / 5;
    record.m_phases.m_dFirstByteMs = dMs - dMs / 5;
    record.m_nRetrievalMs = int32_t(dMs);
    return record;
}

CHistoryRecord Refused(int64_t nAtMs, const std::string& strUrl = "https://a.test/x")
{
    CHistoryRecord record;
    record.m_nTimeMs = nAtMs;
    record.m_strUrl = strUrl;
    record.m_nErrorCode = 12029;
    record.m_strErrorText = "ERROR_INTERNET_CANNOT_CONNECT : 12029";
    record.m_nRetrievalMs = 3;
    return record;
}

// Successes of 150 ms every nStepMs over [nFromMs, nToMs].
std::vector<CHistoryRecord> Steady(int64_t nFromMs, int64_t nToMs, int64_t nStepMs)
{
    std::vector<CHistoryRecord> records;
    for (int64_t nAtMs = nFromMs; nAtMs <= nToMs; nAtMs += nStepMs)
        records.push_back(Success(nAtMs, 150));
    return records;
}

CWatchState Watched(const std::string& strUrl, int64_t nAtMs, int32_t nRetrievalMs = 150)
{
    CWatchState state;
    state.m_strUrl = strUrl;
    CWatchState::COutcome outcome;
    outcome.m_bUp = true;
    outcome.m_nStatus = 200;
    outcome.m_nTimeStamp = nAtMs / 1000;
    outcome.m_nRetrievalMs = nRetrievalMs;
    state.m_lastOutcome = outcome;
    return state;
}

// A window whose clock the test moves, watching an address.
class HistoryLiveTest : public HistoryWindowTest
{
protected:
    void OpenWatching(std::vector<CHistoryRecord> records, CHistoryWindow::ESpan nSpan,
                      const std::string& strUrl = "https://a.test/x")
    {
        m_pSource = std::make_shared<CScriptedHistory>(std::move(records));
        m_pWindow = new CHistoryWindow(m_pSource);
        m_pWindow->SetClock([this] { return m_nNowMs; });
        m_pWindow->SetUrlInterval(60);
        m_pWindow->SetSpan(nSpan);
        m_pWindow->OnWatchState(Watched(strUrl, m_nNowMs));
        QObject::connect(m_pWindow->Chart(), &CHistoryChart::SpanPainted, [this] { ++m_nPainted; });
        QObject::connect(m_pWindow, &CHistoryWindow::Loaded, [this] { ++m_nLoaded; });
        m_pWindow->resize(780, 560);
        m_pWindow->show();
        ASSERT_TRUE(WaitFor([this] { return m_nPainted > 0 && !m_pWindow->IsLoading(); }));
    }
    // Fixes the chart's size, so that its columns are known.
    void ChartSize(QSize size)
    {
        CHistoryChart* pChart = m_pWindow->Chart();
        pChart->setMinimumSize(size);
        pChart->setMaximumSize(size);
        ASSERT_TRUE(WaitFor([&] { return pChart->size() == size; }, 2000));
    }
    int ColumnAt(int64_t nAtMs)
    {
        const CHistoryChart* pChart = m_pWindow->Chart();
        const auto& request =
            (m_pWindow->ZoomResult() ? m_pWindow->ZoomResult() : m_pWindow->Result())->m_request;
        return int((nAtMs - request.m_nFromMs) * int64_t(pChart->Columns().size()) /
                   (request.m_nToMs - request.m_nFromMs));
    }
    QTreeView* OutageView() { return m_pWindow->findChild<QTreeView*>(QStringLiteral("outages")); }

    int64_t m_nNowMs = s_nNowMs;
};

TEST_F(HistoryLiveTest, TitleLineAndPickerNameTheAddressAndChoosingAnotherReadsIt)
{
    OpenWatching(Steady(s_nFromMs, s_nNowMs, s_nMinuteMs), CHistoryWindow::SPAN_HOUR,
                 "http://127.0.0.1:18431/status");
    EXPECT_EQ(m_pWindow->windowTitle(), "Vantorel History - http://127.0.0.1:18431/status");
    EXPECT_TRUE(Text("covered").startsWith("http://127.0.0.1:18431/status: "))
        << Text("covered").toStdString();
    ASSERT_NE(m_pWindow->Result(), nullptr);
    EXPECT_EQ(m_pWindow->Result()->m_request.m_strUrl, "http://127.0.0.1:18431/status");
    EXPECT_GT(m_pWindow->Result()->m_request.m_nColumns, 100);

    // Wider than the span was read for: it is read again at the chart's new width.
    const size_t nBeforeWider = m_pSource->Spans().size();
    const int nWasColumns = m_pWindow->Result()->m_request.m_nColumns;
    m_pWindow->resize(m_pWindow->width() + 100, m_pWindow->height());
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return m_pSource->Spans().size() > nBeforeWider && !m_pWindow->IsLoading() &&
                   m_pWindow->Result()->m_request.m_nColumns > nWasColumns;
        },
        3000));
    EXPECT_EQ(m_pWindow->Result()->m_request.m_nColumns, m_pWindow->Chart()->PlotRect().width());

    // The file holds others: the picker offers them after the watched one, each once.
    auto pResult = std::make_shared<CHistoryLoader::CResult>(*m_pWindow->Result());
    pResult->m_arrUrls = {"http://127.0.0.1:18443/", "http://127.0.0.1:18431/status",
                          "https://b.test/x"};
    m_pWindow->OnResult(pResult);
    auto* pPicker = m_pWindow->findChild<QComboBox*>(QStringLiteral("address"));
    ASSERT_NE(pPicker, nullptr);
    QStringList urls;
    for (int i = 0; i < pPicker->count(); ++i)
        urls << pPicker->itemData(i).toString();
    EXPECT_EQ(urls, QStringList({"http://127.0.0.1:18431/status", "http://127.0.0.1:18443/",
                                 "https://b.test/x"}));
    EXPECT_EQ(pPicker->currentIndex(), 0);
    EXPECT_TRUE(pPicker->itemText(0).contains("(watched)"));
    EXPECT_TRUE(pPicker->isEnabled());

    const size_t nBefore = m_pSource->Spans().size();
    pPicker->setCurrentIndex(1);
    emit pPicker->activated(1);
    ASSERT_TRUE(m_pSource->WaitForQueries(nBefore + 1));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return m_pWindow->Result() &&
                   m_pWindow->Result()->m_request.m_strUrl == "http://127.0.0.1:18443/";
        }));
    EXPECT_EQ(m_pWindow->windowTitle(), "Vantorel History - http://127.0.0.1:18443/");
    EXPECT_TRUE(Text("covered").startsWith("http://127.0.0.1:18443/: "));

    // A new outcome of the watched address reads nothing while another one is shown, nor does
    // watching another address take the window from the one chosen.
    const size_t nShown = m_pSource->Spans().size();
    m_nNowMs += 5000;
    m_pWindow->OnWatchState(Watched("http://127.0.0.1:18431/status", m_nNowMs));
    m_pWindow->OnWatchState(Watched("https://c.test/x", m_nNowMs + 1000));
    Settle(600);
    EXPECT_EQ(m_pSource->Spans().size(), nShown);
    EXPECT_EQ(m_pWindow->Url(), "http://127.0.0.1:18443/");

    // Back on the watched address, the window follows the next one watched.
    pPicker->setCurrentIndex(pPicker->findData("https://c.test/x"));
    emit pPicker->activated(pPicker->currentIndex());
    EXPECT_EQ(m_pWindow->Url(), "https://c.test/x");
    m_pWindow->OnWatchState(Watched("https://d.test/x", m_nNowMs + 2000));
    EXPECT_EQ(m_pWindow->Url(), "https://d.test/x");
    EXPECT_EQ(m_pWindow->windowTitle(), "Vantorel History - https://d.test/x");
}

// The watched address as typed is looked for as the rows keep it: with its scheme, without the
// default port or the root path.
TEST_F(HistoryLiveTest, TheWatchedAddressIsReadAsTheRowsKeepIt)
{
    std::vector<CHistoryRecord> records = Steady(s_nFromMs, s_nNowMs, s_nMinuteMs);
    for (CHistoryRecord& record : records)
        record.m_strUrl = "http://a.test/page";
    records.push_back(Success(s_nNowMs - s_nMinuteMs / 2, 150, "http://b.test"));
    for (const char* pszTyped : {"a.test/page", "http://a.test:80/page"})
    {
        SCOPED_TRACE(pszTyped);
        OpenWatching(records, CHistoryWindow::SPAN_HOUR, pszTyped);
        ASSERT_NE(m_pWindow->Result(), nullptr);
        EXPECT_EQ(m_pWindow->Result()->m_request.m_strUrl, "http://a.test/page");
        EXPECT_EQ(m_pWindow->Result()->m_summary.m_nRecords, int64_t(records.size() - 1));
        delete m_pWindow.data();
        m_pWindow = nullptr;
    }
}

TEST_F(HistoryLiveTest, NewOutcomesAreReadAtMostOnceASecondOfTheClockWithoutClearingTheFigures)
{
    // One outcome a minute, and after the present one every 5 s: the clock moves into them.
    std::vector<CHistoryRecord> records = Steady(s_nFromMs - s_nHourMs, s_nNowMs, s_nMinuteMs);
    for (const CHistoryRecord& record : Steady(s_nNowMs + 5000, s_nNowMs + s_nMinuteMs, 5000))
        records.push_back(record);
    const auto Shown = [&]
    {
        const auto nCount =
            std::count_if(records.begin(), records.end(),
                          [&](const CHistoryRecord& r) {
                              return r.m_nTimeMs >= m_nNowMs - s_nHourMs && r.m_nTimeMs <= m_nNowMs;
                          });
        return QStringLiteral("%L1 outcomes").arg(nCount);
    };
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    EXPECT_EQ(Text("status"), Shown());
    const QString strFirst = Shown();
    ASSERT_EQ(m_pSource->Spans().size(), 1u);

    // Many outcomes while the clock stands: no read, however long the wait.
    for (int i = 0; i < 20; ++i)
    {
        m_pWindow->OnWatchState(Watched("https://a.test/x", m_nNowMs, 150 + i));
        QApplication::processEvents();
    }
    Settle(1500);
    EXPECT_EQ(m_pSource->Spans().size(), 1u);

    // A second later by the clock: one read, up to the new present, the figures kept meanwhile.
    m_pSource->Block();
    m_nNowMs += 10000;
    ASSERT_TRUE(WaitFor([&] { return m_pSource->Spans().size() >= 2; }, 3000));
    EXPECT_EQ(Text("status"), strFirst);
    EXPECT_NE(Text("uptime"), "-");
    m_pSource->Release();
    ASSERT_NE(Shown(), strFirst);
    ASSERT_TRUE(WaitFor([&] { return Text("status") == Shown(); }, 3000))
        << Text("status").toStdString() << " " << Shown().toStdString();
    EXPECT_EQ(m_pSource->Spans().back(), std::make_pair(m_nNowMs - s_nHourMs, m_nNowMs));

    // Half a second by the clock is not enough; another half is.
    for (int i = 0; i < 5; ++i)
        m_pWindow->OnWatchState(Watched("https://a.test/x", m_nNowMs, 200 + i));
    m_nNowMs += 500;
    Settle(1300);
    EXPECT_EQ(m_pSource->Spans().size(), 2u);
    m_nNowMs += 9500;
    ASSERT_TRUE(WaitFor([&] { return m_pSource->Spans().size() >= 3; }, 3000));
    ASSERT_TRUE(WaitFor([&] { return Text("status") == Shown(); }, 3000))
        << Text("status").toStdString() << " " << Shown().toStdString();
    // Nothing new: nothing more is read.
    m_nNowMs += 5000;
    Settle(1300);
    EXPECT_EQ(m_pSource->Spans().size(), 3u);
}

TEST_F(HistoryLiveTest, AnOngoingOutageGrowsWithTheClock)
{
    std::vector<CHistoryRecord> records =
        Steady(s_nFromMs, s_nNowMs - 3 * s_nMinuteMs, s_nMinuteMs);
    for (int k = 2; k >= 0; --k)
        records.push_back(Refused(s_nNowMs - k * s_nMinuteMs));
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    std::vector<QStringList> rows = Outages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][CHistoryOutageModel::COLUMN_END], "ongoing");
    EXPECT_EQ(rows[0][CHistoryOutageModel::COLUMN_LENGTH], "2 min 00 s");
    m_nNowMs += 65000;
    EXPECT_TRUE(WaitFor(
        [&] { return Outages()[0][CHistoryOutageModel::COLUMN_LENGTH] == "3 min 05 s"; }, 3000))
        << Outages()[0][CHistoryOutageModel::COLUMN_LENGTH].toStdString();
}

TEST_F(HistoryLiveTest, EachOutageListsItsFailedFetchesAndEveryReasonInPlainWords)
{
    std::vector<CHistoryRecord> records = Steady(s_nFromMs, s_nNowMs, s_nMinuteMs);
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    // As the store gives an outage of a 500 and then refused connections.
    auto pResult = std::make_shared<CHistoryLoader::CResult>(*m_pWindow->Result());
    CHistorySummary::COutage outage;
    outage.m_nStartMs = s_nFromMs + 10 * s_nMinuteMs;
    outage.m_nEndMs = s_nFromMs + 15 * s_nMinuteMs;
    outage.m_nFailures = 5;
    outage.m_nFirstErrorCode = 500;
    outage.m_strFirstError = "HTTP_STATUS_SERVER_ERROR : 500";
    outage.m_arrReasons = {
        {500, 500, "HTTP_STATUS_SERVER_ERROR : 500", outage.m_nStartMs, 2},
        {12029, 0, "ERROR_INTERNET_CANNOT_CONNECT : 12029", outage.m_nStartMs + 2 * s_nMinuteMs, 3},
        {4242, 0, "said no : 4242", outage.m_nStartMs + 4 * s_nMinuteMs, 1}};
    pResult->m_summary.m_arrOutages = {outage};
    m_pWindow->OnResult(pResult);
    const QAbstractItemModel* pModel = OutageView()->model();
    ASSERT_EQ(pModel->rowCount(), 1);
    const QModelIndex top = pModel->index(0, 0);
    EXPECT_TRUE(pModel->index(0, CHistoryOutageModel::COLUMN_FIRST_ERROR)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .startsWith("5 failed fetches"));
    ASSERT_EQ(pModel->rowCount(top), 3);
    EXPECT_TRUE(OutageView()->isExpanded(top));
    const QStringList expected[] = {
        {"from " + LocalTime(outage.m_nStartMs).mid(11), "", "2 of 5 failed fetches",
         "HTTP 500 Internal Server Error (HTTP_STATUS_SERVER_ERROR)"},
        {"from " + LocalTime(outage.m_nStartMs + 2 * s_nMinuteMs).mid(11), "",
         "3 of 5 failed fetches", "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)"},
        {"from " + LocalTime(outage.m_nStartMs + 4 * s_nMinuteMs).mid(11), "",
         "1 of 5 failed fetches", "said no : 4242"},
    };
    for (int nRow = 0; nRow < 3; ++nRow)
    {
        QStringList row;
        for (int nColumn = 0; nColumn < CHistoryOutageModel::COLUMN_COUNT; ++nColumn)
            row << pModel->index(nRow, nColumn, top).data().toString();
        EXPECT_EQ(row, expected[nRow]) << nRow;
    }

    // Each column as wide as the texts on the screen.
    ASSERT_TRUE(WaitFor([&] { return OutageView()->isVisible(); }));
    QApplication::processEvents();
    const QFontMetrics metrics = OutageView()->fontMetrics();
    for (int nColumn = 0; nColumn < CHistoryOutageModel::COLUMN_COUNT; ++nColumn)
        for (int nRow = 0; nRow < 3; ++nRow)
            EXPECT_GE(
                OutageView()->header()->sectionSize(nColumn),
                metrics.horizontalAdvance(pModel->index(nRow, nColumn, top).data().toString()))
                << nRow << " " << nColumn;
}

TEST_F(HistoryLiveTest, TheAxisNamesTheDaysWhenTheSpanIsLongerThanADay)
{
    const QRegularExpression date(QStringLiteral("^\\d{1,2} \\S+$"));
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d$"));
    const struct
    {
        CHistoryWindow::ESpan nSpan;
        int nMinDates;
    } cases[] = {{CHistoryWindow::SPAN_WEEK, 6},
                 {CHistoryWindow::SPAN_30_DAYS, 4},
                 {CHistoryWindow::SPAN_HOUR, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.nSpan));
        const int64_t nSpanMs = CHistoryWindow::SpanMs(c.nSpan);
        OpenWatching(Steady(s_nNowMs - nSpanMs, s_nNowMs, nSpanMs / 2000), c.nSpan);
        ChartSize(QSize(720, 260));
        int nDates = 0;
        QStringList labels;
        for (const CHistoryChart::CTick& tick : m_pWindow->Chart()->Ticks())
        {
            labels << tick.m_strLabel;
            nDates += date.match(tick.m_strLabel).hasMatch() ? 1 : 0;
            EXPECT_TRUE(date.match(tick.m_strLabel).hasMatch() ||
                        time.match(tick.m_strLabel).hasMatch())
                << tick.m_strLabel.toStdString();
        }
        EXPECT_GE(labels.size(), 4) << labels.join(' ').toStdString();
        if (c.nMinDates)
            EXPECT_GE(nDates, c.nMinDates) << labels.join(' ').toStdString();
        else
            EXPECT_EQ(nDates, 0) << labels.join(' ').toStdString();
        delete m_pWindow.data();
    }
}

TEST_F(HistoryLiveTest, TheTooltipTellsTheFetchTheColumnOrThatNothingWasFetched)
{
    // An hour at 60 s: a fetch, a failure, and from 55% to 65% nothing.
    std::vector<CHistoryRecord> records =
        DemoHistory(s_nFromMs, s_nNowMs, s_nMinuteMs, "https://a.test/x");
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    ChartSize(QSize(720, 260));
    CHistoryChart* pChart = m_pWindow->Chart();
    const CHistoryRecord& fetch = records[7];
    ASSERT_GT(fetch.m_phases.m_dTlsMs, 0);
    const QString strFetch = pChart->ToolTipAt(ColumnAt(fetch.m_nTimeMs));
    for (const QString& strPart :
         {QStringLiteral("Fetch at %1").arg(LocalTime(fetch.m_nTimeMs).mid(11)),
          QStringLiteral("Status: HTTP 200 OK"),
          QStringLiteral("Retrieval time: %1").arg(CHistoryWindow::MsText(fetch.m_nRetrievalMs)),
          QStringLiteral("Phases: lookup "), QStringLiteral(", TLS "),
          QStringLiteral(", first byte ")})
        EXPECT_TRUE(strFetch.contains(strPart)) << strPart.toStdString() << " in\n"
                                                << strFetch.toStdString();

    const auto failed = std::find_if(records.begin(), records.end(),
                                     [](const CHistoryRecord& r) { return r.m_nErrorCode; });
    ASSERT_NE(failed, records.end());
    EXPECT_TRUE(pChart->ToolTipAt(ColumnAt(failed->m_nTimeMs))
                    .contains("Status: connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)"))
        << pChart->ToolTipAt(ColumnAt(failed->m_nTimeMs)).toStdString();

    // The whole stretch without an outcome, from the last one before it to the next one.
    const int64_t nGapMs = s_nFromMs + s_nHourMs * 60 / 100;
    const auto after = std::find_if(records.begin(), records.end(),
                                    [&](const CHistoryRecord& r) { return r.m_nTimeMs > nGapMs; });
    ASSERT_NE(after, records.end());
    ASSERT_NE(after, records.begin());
    const QString strGap = pChart->ToolTipAt(ColumnAt(nGapMs));
    EXPECT_EQ(strGap,
              QStringLiteral("No outcome from %1 to %2 (%3):\nmonitoring was disabled or "
                             "the program was not running")
                  .arg(LocalTime((after - 1)->m_nTimeMs).mid(11),
                       LocalTime(after->m_nTimeMs).mid(11),
                       CHistoryOutageModel::LengthText(after->m_nTimeMs - (after - 1)->m_nTimeMs)));

    // Under the pointer, through the tooltip event.
    const int nColumn = ColumnAt(fetch.m_nTimeMs);
    const QPoint at(pChart->PlotRect().left() + nColumn, pChart->PlotRect().center().y());
    QHelpEvent help(QEvent::ToolTip, at, pChart->mapToGlobal(at));
    QApplication::sendEvent(pChart, &help);
    EXPECT_EQ(QToolTip::text(), strFetch);
    QToolTip::hideText();

    // A week at a minute: columns of several fetches.
    delete m_pWindow.data();
    OpenWatching(Steady(s_nNowMs - 7 * s_nDayMs, s_nNowMs, s_nMinuteMs), CHistoryWindow::SPAN_WEEK);
    ChartSize(QSize(720, 260));
    const QString strColumn = m_pWindow->Chart()->ToolTipAt(300);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\n\\d+ fetches\\n")).match(strColumn).hasMatch())
        << strColumn.toStdString();
    EXPECT_TRUE(strColumn.contains("Slowest: 150 ms")) << strColumn.toStdString();
    // The times carry their date over a span longer than a day.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d ")).match(strColumn).hasMatch())
        << strColumn.toStdString();
}

TEST_F(HistoryLiveTest, SelectingAnOutageZoomsTheChartToItAndWholeSpanGoesBack)
{
    std::vector<CHistoryRecord> records =
        DemoHistory(s_nFromMs, s_nNowMs, s_nMinuteMs, "https://a.test/x");
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    const QString strStatus = Text("status");
    ASSERT_EQ(m_pWindow->Result()->m_summary.m_arrOutages.size(), 1u);
    const CHistorySummary::COutage outage = m_pWindow->Result()->m_summary.m_arrOutages[0];
    auto* pWhole = m_pWindow->findChild<QPushButton*>(QStringLiteral("wholeSpan"));
    ASSERT_NE(pWhole, nullptr);
    EXPECT_FALSE(pWhole->isVisible());

    OutageView()->setCurrentIndex(OutageView()->model()->index(0, 0));
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->ZoomResult() != nullptr; }));
    EXPECT_TRUE(m_pWindow->IsZoomed());
    const auto& zoom = m_pWindow->ZoomResult()->m_request;
    EXPECT_LT(zoom.m_nFromMs, outage.m_nStartMs);
    EXPECT_GT(zoom.m_nToMs, outage.m_nEndMs);
    EXPECT_LT(zoom.m_nToMs - zoom.m_nFromMs, s_nHourMs / 2);
    EXPECT_EQ(zoom.m_strUrl, "https://a.test/x");
    EXPECT_EQ(m_pWindow->Chart()->ColumnStartMs(0), zoom.m_nFromMs);
    EXPECT_TRUE(pWhole->isVisible());
    EXPECT_TRUE(Text("covered").endsWith("zoomed to an outage")) << Text("covered").toStdString();
    // The figures and the list stay those of the whole span.
    EXPECT_EQ(Text("status"), strStatus);
    EXPECT_EQ(Outages().size(), 1u);
    // In the zoomed chart the outage spans many columns, every one failed.
    const int nFirst = ColumnAt(outage.m_nStartMs) + 1;
    const int nLast = ColumnAt(outage.m_nEndMs) - 1;
    ASSERT_GT(nLast - nFirst, 100);
    for (int c = nFirst; c <= nLast; ++c)
        ASSERT_TRUE(m_pWindow->Chart()->Columns()[size_t(c)].IsFailed()) << c;

    // A live read keeps the zoom, the selection and the rows as the user left them.
    OutageView()->collapse(OutageView()->model()->index(0, 0));
    const size_t nReads = m_pSource->Spans().size();
    m_nNowMs += 2000;
    m_pWindow->OnWatchState(Watched("https://a.test/x", m_nNowMs));
    ASSERT_TRUE(
        WaitFor([&] { return m_pSource->Spans().size() > nReads && !m_pWindow->IsLoading(); }));
    Settle(50);
    EXPECT_TRUE(m_pWindow->IsZoomed());
    EXPECT_EQ(OutageView()->currentIndex(), OutageView()->model()->index(0, 0));
    EXPECT_FALSE(OutageView()->isExpanded(OutageView()->model()->index(0, 0)));

    pWhole->click();
    EXPECT_FALSE(m_pWindow->IsZoomed());
    EXPECT_FALSE(pWhole->isVisible());
    EXPECT_EQ(m_pWindow->Chart()->ColumnStartMs(0), m_nNowMs - s_nHourMs);
}

TEST_F(HistoryLiveTest, OneSpikeDoesNotFlattenTheScaleAndIsMarkedAsClipped)
{
    std::vector<CHistoryRecord> records = Steady(s_nFromMs, s_nNowMs, s_nMinuteMs);
    records[30] = Success(records[30].m_nTimeMs, 2000);
    OpenWatching(records, CHistoryWindow::SPAN_HOUR);
    ChartSize(QSize(720, 260));
    CHistoryChart* pChart = m_pWindow->Chart();
    EXPECT_LE(pChart->ScaleMs(), 250);
    EXPECT_GE(pChart->ScaleMs(), 150);
    const int nSpike = ColumnAt(records[30].m_nTimeMs);
    const auto& clipped = pChart->ClippedColumns();
    EXPECT_NE(std::find(clipped.begin(), clipped.end(), nSpike), clipped.end());
    const int nNormal = ColumnAt(records[10].m_nTimeMs);
    EXPECT_EQ(std::find(clipped.begin(), clipped.end(), nNormal), clipped.end());

    // Drawn: the normal fetches more than half the plot high, the spike marked above it.
    const QImage image = pChart->grab().toImage();
    const QRect plot = pChart->PlotRect();
    int nPhase = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        for (int p = 0; p < CHistoryChart::PHASE_COUNT; ++p)
            nPhase += image.pixel(plot.left() + nNormal, y) == CHistoryChart::PhaseColor(p).rgb();
    EXPECT_GT(nPhase, plot.height() / 2);
    const QColor text = pChart->palette().color(QPalette::Text);
    EXPECT_EQ(QColor(image.pixel(plot.left() + nSpike, plot.top() - 3)).rgb(), text.rgb());
    EXPECT_NE(QColor(image.pixel(plot.left() + nNormal, plot.top() - 3)).rgb(), text.rgb());
}

TEST_F(HistoryLiveTest, LessHistoryThanTheSpanIsFittedAndAFullSpanIsNot)
{
    OpenWatching(Steady(s_nNowMs - 2 * s_nHourMs, s_nNowMs, s_nMinuteMs), CHistoryWindow::SPAN_DAY);
    const auto& request = m_pWindow->Result()->m_request;
    EXPECT_LT(request.m_nFromMs, s_nNowMs - 2 * s_nHourMs);
    EXPECT_GT(request.m_nFromMs, s_nNowMs - 3 * s_nHourMs);
    EXPECT_EQ(request.m_nToMs, s_nNowMs);
    EXPECT_TRUE(Text("covered").endsWith("all the history there is"))
        << Text("covered").toStdString();
    EXPECT_EQ(Text("status"), "121 outcomes");
    // The data fills the chart, not a sliver at its right edge.
    const auto& columns = m_pWindow->Chart()->Columns();
    const auto first =
        std::find_if(columns.begin(), columns.end(),
                     [](const CHistoryColumn& c) { return c.m_nState == CHistoryColumn::TAKEN; });
    EXPECT_LT(first - columns.begin(), std::ptrdiff_t(columns.size() / 10));
    delete m_pWindow.data();

    OpenWatching(Steady(s_nNowMs - s_nDayMs, s_nNowMs, s_nMinuteMs), CHistoryWindow::SPAN_DAY);
    EXPECT_EQ(m_pWindow->Result()->m_request.m_nFromMs, s_nNowMs - s_nDayMs);
    EXPECT_EQ(m_pSource->Spans().size(), 1u);
    EXPECT_FALSE(Text("covered").contains("all the history"));
    delete m_pWindow.data();

    // Opened before the first outcome: the first ones to come are fitted.
    OpenWatching(Steady(s_nNowMs + 5000, s_nNowMs + 10 * s_nMinuteMs, 5000),
                 CHistoryWindow::SPAN_DAY);
    EXPECT_EQ(Text("status"), "0 outcomes");
    m_nNowMs += 2 * s_nMinuteMs;
    m_pWindow->OnWatchState(Watched("https://a.test/x", m_nNowMs));
    ASSERT_TRUE(WaitFor([&] { return Text("covered").endsWith("all the history there is"); }, 5000))
        << Text("covered").toStdString();
    EXPECT_EQ(Text("status"), "24 outcomes");
    EXPECT_GT(m_pWindow->Result()->m_request.m_nFromMs, s_nNowMs - s_nHourMs);
}

// A file still being summarised reads as part of its span: the window says so, fits nothing to
// what shows so far, and reads again until the whole of it shows.
TEST_F(HistoryLiveTest, AHistoryStillBeingSummarisedIsNotFittedAndIsReadAgain)
{
    class CPartialHistory final : public CHistorySource
    {
    public:
        explicit CPartialHistory(std::vector<CHistoryRecord> arrRecords)
            : m_arrRecords(std::move(arrRecords))
        {
        }
        std::vector<CHistoryRecord> Query(int64_t nFromMs, int64_t nToMs) override
        {
            std::vector<CHistoryRecord> span;
            for (const CHistoryRecord& record : m_arrRecords)
                if (record.m_nTimeMs >= nFromMs && record.m_nTimeMs <= nToMs)
                    span.push_back(record);
            return span;
        }
        CHistorySpan Read(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                          size_t nMaxRows, int64_t nBucketMs) override
        {
            CHistorySpan span = CHistorySource::Read(strUrl, nFromMs, nToMs, nMaxRows, nBucketMs);
            span.m_bPartial = ++m_nReads < 3;
            return span;
        }
        std::atomic<int> m_nReads{0};

    private:
        std::vector<CHistoryRecord> m_arrRecords;
    };
    // Only the last two hours summarised so far.
    auto pSource =
        std::make_shared<CPartialHistory>(Steady(s_nNowMs - 2 * s_nHourMs, s_nNowMs, s_nMinuteMs));
    m_pWindow = new CHistoryWindow(pSource);
    m_pWindow->SetClock([this] { return m_nNowMs; });
    m_pWindow->SetSpan(CHistoryWindow::SPAN_DAY);
    m_pWindow->OnWatchState(Watched("https://a.test/x", m_nNowMs));
    m_pWindow->show();
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->Result() != nullptr; }));
    EXPECT_EQ(m_pWindow->Result()->m_request.m_nFromMs, s_nNowMs - s_nDayMs);
    EXPECT_TRUE(Text("status").contains("still being summarised")) << Text("status").toStdString();
    EXPECT_FALSE(Text("covered").contains("all the history"));
    // Read again (the clock moves on) until a whole span comes.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            m_nNowMs += 1000;
            return pSource->m_nReads >= 3 && !m_pWindow->IsLoading() &&
                   !m_pWindow->Result()->m_bPartial;
        },
        10000));
    EXPECT_EQ(Text("status"), "121 outcomes");
}

TEST_F(HistoryLiveTest, OpensWithinTheAvailableAreaAndTheStatusWraps)
{
    // 1920x1080 less a panel, at 1x and at 2x; a screen beside another; a tiny one.
    const struct
    {
        QRect available;
        QPoint at;
        QSize expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1048), QPoint(300, 200), QSize(780, 560)},
        {QRect(0, 0, 960, 524), QPoint(300, 200), QSize(780, 476)},
        {QRect(1920, 24, 960, 516), QPoint(100, 900), QSize(780, 468)},
        {QRect(0, 0, 320, 240), QPoint(0, 0), QSize(304, 192)},
    };
    for (const auto& c : cases)
    {
        const QRect placed =
            CHistoryWindow::Placement(c.at, QSize(780, 560), QSize(400, 300), c.available);
        EXPECT_EQ(placed.size(), c.expected) << c.available.width();
        EXPECT_TRUE(c.available.contains(placed.adjusted(0, 0, 16, 48)))
            << c.available.width() << " " << placed.x() << "," << placed.y();
    }

    OpenWatching(Steady(s_nFromMs, s_nNowMs, s_nMinuteMs), CHistoryWindow::SPAN_HOUR);
    // Everything fits in half of a 1080-line screen.
    EXPECT_LE(m_pWindow->minimumSizeHint().width(), 944);
    EXPECT_LE(m_pWindow->minimumSizeHint().height(), 468);
    EXPECT_TRUE(m_pWindow->screen()->availableGeometry().contains(m_pWindow->geometry()));

    // A long export status wraps at its spaces in a narrow window rather than being cut.
    const int nNarrow = std::max(420, m_pWindow->minimumSizeHint().width());
    m_pWindow->resize(nNarrow, 500);
    auto* pStatus = m_pWindow->findChild<QLabel*>(QStringLiteral("status"));
    pStatus->setText(QStringLiteral("Exported 1,234,567 outcomes to /home/someone/Documents/"
                                    "exports/vantorel-history-20261223-0426.csv"));
    ASSERT_TRUE(WaitFor([&] { return m_pWindow->width() == nNarrow; }, 2000));
    Settle(50);
    EXPECT_GE(pStatus->height(), pStatus->heightForWidth(pStatus->width()));
    EXPECT_GT(pStatus->heightForWidth(pStatus->width()), pStatus->fontMetrics().height());
}
// The window the frame opens watches the real document.
class HistoryWatchFrameTest : public CUiFixture
{
protected:
    std::string Settings() override { return "URLPingInterval=1\n"; }
};

TEST_F(HistoryWatchFrameTest, OpensOnTheAddressWatchedWithoutItsCredentialsAndFollowsItsOutcomes)
{
    const std::string strUrl = m_server.Url("/ok");
    const std::string strWithUser = "http://someone:s3cret@" + strUrl.substr(strlen("http://"));
    SendAndWait(strWithUser, "200");
    const int64_t nNowMs = QDateTime::currentMSecsSinceEpoch();
    auto pSource = std::make_shared<CScriptedHistory>(Steady(nNowMs - s_nHourMs, nNowMs, 10000));
    m_pFrame->SetHistory(pSource, 14);
    m_pFrame->Action(CMainFrame::ID_OPTIONS_HISTORY)->trigger();
    QPointer<CHistoryWindow> pWindow = m_pFrame->HistoryWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_EQ(pWindow->Url(), strUrl);
    EXPECT_EQ(pWindow->windowTitle().toStdString(), "Vantorel History - " + strUrl);
    EXPECT_FALSE(pWindow->windowTitle().contains("s3cret"));
    ASSERT_TRUE(WaitFor([&] { return pWindow->Result() != nullptr; }));
    EXPECT_EQ(pWindow->Result()->m_request.m_strUrl, strUrl);

    // The document fetches once a second: the window reads again as its outcomes come.
    const size_t nFirst = pSource->Spans().size();
    EXPECT_TRUE(WaitFor([&] { return pSource->Spans().size() >= nFirst + 2; }, 8000))
        << pSource->Spans().size();
    pWindow->close();
    EXPECT_TRUE(WaitFor([&] { return pWindow.isNull(); }, 2000));
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
