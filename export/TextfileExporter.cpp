#include "export/TextfileExporter.h"

#include "core/MonitorMessages.h"
#include "export/TextfileWriter.h"
#include "probe/UrlOutcome.h"

#include <cstdio>
#include <strings.h>
#include <unistd.h>

namespace
{

std::string HostName()
{
    char szName[256] = {};
    if (::gethostname(szName, sizeof szName - 1) != 0)
        return "localhost";
    return szName;
}

bool IsHttps(const std::string& strUrl)
{
    return strUrl.size() >= 8 && ::strncasecmp(strUrl.c_str(), "https://", 8) == 0;
}

} // namespace

CTextfileExporter::CTextfileExporter(std::chrono::milliseconds minGap)
    : m_minGap(minGap), m_lastWrite(std::chrono::steady_clock::now() - minGap),
      m_thread([this] { Run(); })
{
}

CTextfileExporter::~CTextfileExporter()
{
    Stop();
}

void CTextfileExporter::SetWatchSource(WatchSource fnSource)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnSource = std::move(fnSource);
}

void CTextfileExporter::Configure(const CExportSettings& settings)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_settings = settings;
        m_bSettingsChanged = true;
    }
    m_wake.notify_one();
}

void CTextfileExporter::OnOutcome(const CUrlOutcome& outcome)
{
    CMetricsSnapshot::COutcome summary;
    summary.m_bUp = outcome.IsUp();
    summary.m_nStatus = outcome.Status();
    summary.m_nErrorCode = outcome.ErrorCode();
    summary.m_nRetrievalMs = outcome.RetrievalMs();
    summary.m_phases = outcome.Phases();
    summary.m_nTimeMs = outcome.TimeMs();
    summary.m_nCertExpiry = outcome.CertExpiry();
    summary.m_bHttps = IsHttps(outcome.Url());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Another address starts its counts anew, as the form's count does.
        if (outcome.Url() != m_strOutcomeUrl)
        {
            m_strOutcomeUrl = outcome.Url();
            m_nSuccesses = 0;
            m_nFailures = 0;
        }
        // A success as the form counts one: no error.
        ++(outcome.HasError() ? m_nFailures : m_nSuccesses);
        m_outcome = summary;
        m_bHaveOutcome = true;
        m_bDirty = true;
    }
    m_wake.notify_one();
}

void CTextfileExporter::PostToView(uint32_t nMessage)
{
    if (nMessage != WM_WATCH_STATE)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bDirty = true;
    }
    m_wake.notify_one();
}

void CTextfileExporter::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

int64_t CTextfileExporter::Writes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nWrites;
}

void CTextfileExporter::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_bStop || m_bDirty || m_bSettingsChanged; });
        if (m_bSettingsChanged)
        {
            const CExportSettings settings = m_settings;
            m_bSettingsChanged = false;
            lock.unlock();
            Apply(settings);
            lock.lock();
            // What is known is written to the new path at once.
            m_bDirty = m_bDirty || m_bHaveOutcome;
            continue;
        }
        if (m_bDirty && !m_bStop)
        {
            // At most one write per gap; a stop or new settings cut the wait short.
            m_wake.wait_until(lock, m_lastWrite + m_minGap,
                              [this] { return m_bStop || m_bSettingsChanged; });
            if (m_bSettingsChanged && !m_bStop)
                continue;
        }
        if (m_bDirty)
            WriteLocked(lock);
        // What came in during the write is written too before the end.
        if (m_bStop && !m_bDirty && !m_bSettingsChanged)
            return;
    }
}

void CTextfileExporter::WriteLocked(std::unique_lock<std::mutex>& lock)
{
    m_bDirty = false;
    if (!m_bHaveOutcome || m_strPath.empty())
        return;
    CMetricsSnapshot snapshot;
    snapshot.m_outcome = m_outcome;
    snapshot.m_nSuccesses = m_nSuccesses;
    snapshot.m_nFailures = m_nFailures;
    snapshot.m_strUrl = m_strOutcomeUrl;
    snapshot.m_strInstanceName = m_strInstanceName;
    const WatchSource fnSource = m_fnSource;
    const std::string strPath = m_strPath;
    lock.unlock();
    bool bWrite = true;
    if (fnSource)
    {
        const CWatchState watch = fnSource();
        // Between Send and the new address's first outcome the last one belongs to the old
        // address: the file keeps what it holds.
        bWrite = watch.m_lastOutcome.has_value();
        if (!watch.m_strUrl.empty())
            snapshot.m_strUrl = watch.m_strUrl;
        snapshot.m_bDisabled = watch.m_bDisabled;
        snapshot.m_ping = PingOfText(watch.m_strPingText);
    }
    std::string strError;
    const bool bWritten =
        bWrite && CTextfileWriter::Write(strPath, FormatMetrics(snapshot), strError);
    if (bWrite && !bWritten)
        SayOnce(strPath, strError);
    lock.lock();
    if (bWritten)
    {
        ++m_nWrites;
        m_lastWrite = std::chrono::steady_clock::now();
    }
}

void CTextfileExporter::Apply(const CExportSettings& settings)
{
    if (settings.m_strTextfilePath != m_strPath)
    {
        m_strPath = settings.m_strTextfilePath;
        m_bSaid = false;
    }
    m_strInstanceName =
        settings.m_strInstanceName.empty() ? HostName() : settings.m_strInstanceName;
    if (!m_strPath.empty())
    {
        const std::string strReason = CTextfileWriter::Check(m_strPath);
        if (!strReason.empty())
            SayOnce(m_strPath, strReason);
    }
}

void CTextfileExporter::SayOnce(const std::string& strPath, const std::string& strReason)
{
    if (m_bSaid)
        return;
    m_bSaid = true;
    std::fprintf(stderr,
                 "vantorel: the metrics textfile %s cannot be written (%s); no metrics "
                 "are exported\n",
                 strPath.c_str(), strReason.c_str());
}
