#pragma once

#include "core/DocumentView.h"
#include "core/OutcomeSink.h"
#include "core/WatchState.h"
#include "export/ExportSettings.h"
#include "export/MetricsText.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Writes the metrics textfile on a thread of its own: after each outcome, and after each
// change of the watch state (disabled, ping), at most once per gap; Stop writes what is
// still pending at once. The outcome and the counts come from the sink, the address, the
// disabled flag and the ping from the watch state that the source gives. Bad settings or a
// failed write are said once per path on standard error; nothing else changes.
// Thread contract: OnOutcome (URL worker) and PostToView (any thread, with the document lock
// held) only copy under m_lock and notify; Configure and Stop from any one thread. The
// exporter's thread calls the source with m_lock released, so the lock order is the
// document's lock, then m_lock, and never the other way round.
class CTextfileExporter final : public COutcomeSink, public CDocumentView
{
public:
    using WatchSource = std::function<CWatchState()>;

    // The thread starts at once; nothing is written before Configure names a file.
    explicit CTextfileExporter(std::chrono::milliseconds minGap = std::chrono::seconds(1));
    ~CTextfileExporter() override;
    CTextfileExporter(const CTextfileExporter&) = delete;
    CTextfileExporter& operator=(const CTextfileExporter&) = delete;

    // Where the watch state comes from (the document's GetWatchState); none: the outcome's
    // own address, never disabled, no ping. Set before the first outcome.
    void SetWatchSource(WatchSource fnSource);
    // The [Export] settings; the next write goes to the new path, with the new instance name.
    void Configure(const CExportSettings& settings);

    void OnOutcome(const CUrlOutcome& outcome) override;
    // WM_WATCH_STATE: the watch state changed.
    void PostToView(uint32_t nMessage) override;

    // Writes what is pending, then ends the thread; nothing is written after. Idempotent.
    void Stop();

    // Files written so far (tests).
    int64_t Writes();

private:
    void Run();
    // One write of the pending state; m_lock held on entry and on return, released around the
    // source and the disk.
    void WriteLocked(std::unique_lock<std::mutex>& lock);
    // The settings taken in: the path checked, the instance name resolved; m_lock released.
    void Apply(const CExportSettings& settings);
    void SayOnce(const std::string& strPath, const std::string& strReason);

    std::mutex m_lock;
    std::condition_variable m_wake;
    const std::chrono::milliseconds m_minGap;
    WatchSource m_fnSource;
    CExportSettings m_settings;
    bool m_bSettingsChanged = false;
    // Pending: the last outcome and its address, the counts of that address since start.
    bool m_bHaveOutcome = false;
    CMetricsSnapshot::COutcome m_outcome;
    std::string m_strOutcomeUrl;
    int64_t m_nSuccesses = 0;
    int64_t m_nFailures = 0;
    bool m_bDirty = false;
    bool m_bStop = false;
    int64_t m_nWrites = 0;

    // The exporter thread's own.
    std::string m_strPath;
    std::string m_strInstanceName;
    bool m_bSaid = false;
    std::chrono::steady_clock::time_point m_lastWrite;

    std::thread m_thread;
};
