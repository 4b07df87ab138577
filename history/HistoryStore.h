#pragma once

#include "core/OutcomeSink.h"
#include "history/HistoryRecord.h"
#include "history/HistorySource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHistoryDatabase;

// Keeps every outcome in the SQLite history file. Add only queues (bounded: when the writer
// falls behind, the oldest pending record goes and is counted); a writer thread of its own opens
// the file and writes the queue in batches, one transaction each, and prunes by age and size as
// it goes. A file SQLite reports damaged is moved aside and a new one started; any other failure
// turns history off for the run with one line on standard error. Monitoring never waits on it.
// Thread contract: m_lock guards the queue, the state and the counts, and is held only for
// queue operations, never across disk work; Add from any thread (the URL worker), Open and
// Close from one thread (the user-interface thread), Query from any thread but the
// user-interface one, on a connection of its own. m_lock is taken alone.
class CHistoryStore : public COutcomeSink, public CHistorySource
{
public:
    struct COptions
    {
        size_t nQueueCapacity = 16384;
        // The writer wakes for a batch once this many wait (or after the linger below) and
        // writes at most this many in one transaction.
        size_t nBatchRows = 1024;
        int64_t nMaxAgeMs = 90LL * 24 * 3600 * 1000;
        int64_t nMaxBytes = 256LL << 20;
        // How long one statement waits for another instance's lock, and how often a batch is
        // tried before it is dropped.
        int nBusyTimeoutMs = 50;
        int nBusyTries = 20;
        // How long a first record waits for others to join its batch.
        std::chrono::milliseconds linger{50};
        // What Close still writes after it was called.
        std::chrono::milliseconds closeBound{100};
        // The integrity check reads the whole file: on opening, only files up to this size are
        // checked, so that a start followed by a quick exit is not held up. Damage in a larger
        // file shows when a statement meets it (a query that does has the writer check).
        int64_t nOpenCheckMaxBytes = 16LL << 20;
    };

    enum State
    {
        STATE_NEW,     // not opened yet: records are queued
        STATE_OPENING, // the writer is opening the file
        STATE_ON,
        STATE_OFF, // turned off for the run; records are dropped
        STATE_CLOSED
    };

    struct CCounts
    {
        uint64_t nAdded = 0;
        uint64_t nWritten = 0;
        uint64_t nDroppedQueue = 0; // oldest pending, pushed out by a full queue
        uint64_t nDroppedBusy = 0;  // batches given up on a file that stayed busy
        uint64_t nDroppedOther = 0; // history off, or left when Close's bound ran out
        uint64_t nPruned = 0;
        uint64_t nMovedAside = 0;
    };

    // "$XDG_STATE_HOME/Quorvex/Vantorel/history.sqlite" (default "$HOME/.local/state/...").
    static std::string DefaultFileName();

    CHistoryStore();
    explicit CHistoryStore(const COptions& options);
    // Closes.
    ~CHistoryStore() override;
    CHistoryStore(const CHistoryStore&) = delete;
    CHistoryStore& operator=(const CHistoryStore&) = delete;

    // Starts the writer on strFile with the given limits and returns at once; records added
    // before are written first. Once only.
    void Open(const std::string& strFile, int64_t nMaxAgeMs, int64_t nMaxBytes);
    // Writes what is queued within the close bound, drops the rest and ends the writer.
    void Close();

    // The record the history keeps of one outcome: its numbers, texts, phases and times,
    // without the body.
    static CHistoryRecord RecordOf(const CUrlOutcome& outcome);
    // Queues the outcome's record (the URL worker).
    void OnOutcome(const CUrlOutcome& outcome) override { Add(RecordOf(outcome)); }
    void Add(const CHistoryRecord& record);
    // Throws std::runtime_error when the file cannot be read, and when history is off without
    // a file to read, saying why.
    std::vector<CHistoryRecord> Query(int64_t nFromMs, int64_t nToMs) override;
    // From the buckets kept beside the rows; the rows only when there are at most nMaxRows.
    CHistorySpan Read(const std::string& strUrl, int64_t nFromMs, int64_t nToMs, size_t nMaxRows,
                      int64_t nBucketMs) override;
    void ReadRows(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                  const std::function<bool(const std::vector<CHistoryRecord>&)>& fnPage) override;
    // The address the rows of a watched address (as typed, perhaps with credentials) carry.
    static std::string AddressOf(const std::string& strUrl);

    State GetState();
    CCounts GetCounts();

private:
    void WriterMain();
    // Opens a reading connection and runs fnRead on it; throws as Query says.
    void WithReader(const std::function<int(CHistoryDatabase&)>& fnRead);
    // One step of summarizing an old file's rows; false when history went off.
    bool Rebuild(CHistoryDatabase& db);
    // Opens the file, moving a damaged one aside once; false turns history off.
    bool OpenDatabase(CHistoryDatabase& db);
    void MoveAside();
    // Moves the damaged file aside and opens a new one; false when history went off.
    bool StartAnew(CHistoryDatabase& db);
    // False when history went off.
    bool WriteBatch(CHistoryDatabase& db, const std::deque<CHistoryRecord>& batch);
    bool Prune(CHistoryDatabase& db);
    // The check a query asked for; false when history went off.
    bool CheckRequested(CHistoryDatabase& db);
    void TurnOff(const std::string& strReason);
    // Waits up to the time given unless Close comes first; false once closing.
    bool PauseUnlessClosing(std::chrono::milliseconds pause);

    const COptions m_options;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CHistoryRecord> m_queue;
    State m_nState = STATE_NEW;
    bool m_bClosing = false;
    // A query met damage: the writer checks the file and moves it aside if SQLite agrees.
    bool m_bCheckRequested = false;
    // The buckets of an old file are being rebuilt (the writer's own).
    bool m_bRebuilding = false;
    std::chrono::steady_clock::time_point m_closeDeadline;
    CCounts m_counts;
    std::string m_strFile;
    std::string m_strOffReason; // what turned history off
    int64_t m_nMaxAgeMs = 0;
    int64_t m_nMaxBytes = 0;
    // The writer's own: what the last batch added to the file, and the rows a batch takes.
    int64_t m_nBatchBytes = 0;
    size_t m_nBatchRows = 0;
    std::thread m_writer;
};
