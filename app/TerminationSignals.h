#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the user-interface thread, so that a signal
// takes the same close path as the window's close box. The handler only writes one byte to a
// pipe. Once destroyed, the three are ignored: the program is ending by then.
// Thread contract: construct, use and destroy on the user-interface thread; one instance at a
// time in the process.
class CTerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit CTerminationSignals(std::function<void()> fnOnSignal);
    ~CTerminationSignals() override;
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

    // False when the pipe or the handlers could not be set up.
    bool IsInstalled() const { return m_pNotifier != nullptr; }

private:
    void OnReadable();

    std::function<void()> m_fnOnSignal;
    QSocketNotifier* m_pNotifier = nullptr;
};
