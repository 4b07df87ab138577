#include "app/DisplayGuard.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct CHeldMessage
{
    QtMsgType nType;
    QByteArray file;
    int nLine;
    QByteArray function;
    QByteArray category;
    QString strText;
};

QtMessageHandler s_fnPrevious = nullptr;
// Qt may report from a thread of its own while it starts.
std::mutex s_heldLock;
std::vector<CHeldMessage> s_held;

std::string Variable(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue && *pszValue ? std::string(pszName) + "=" + pszValue
                                 : std::string(pszName) + " not set";
}
} // namespace

CDisplayGuard::CDisplayGuard()
{
    s_fnPrevious = qInstallMessageHandler(&CDisplayGuard::OnMessage);
}

CDisplayGuard::~CDisplayGuard()
{
    qInstallMessageHandler(s_fnPrevious);
    std::vector<CHeldMessage> held;
    {
        std::lock_guard<std::mutex> guard(s_heldLock);
        held.swap(s_held);
    }
    for (const CHeldMessage& message : held)
    {
        const QMessageLogContext context(message.file.constData(), message.nLine,
                                         message.function.constData(),
                                         message.category.constData());
        s_fnPrevious(message.nType, context, message.strText);
    }
}

void CDisplayGuard::OnMessage(QtMsgType nType, const QMessageLogContext& context,
                              const QString& strMessage)
{
    if (nType != QtFatalMsg)
    {
        std::lock_guard<std::mutex> guard(s_heldLock);
        s_held.push_back({nType, QByteArray(context.file), context.line,
                          QByteArray(context.function), QByteArray(context.category), strMessage});
        return;
    }
    // The only fatal message while the application object is built: no window system could
    // be started. Nothing has been loaded or saved yet, so the process just ends.
    const std::string strLine = "vantorel: no display could be opened (" + Variable("DISPLAY") +
                                ", " + Variable("WAYLAND_DISPLAY") +
                                "); run it in a graphical session, or set DISPLAY (X11) or "
                                "WAYLAND_DISPLAY (Wayland) to a running display\n";
    [[maybe_unused]] const ssize_t nWritten =
        ::write(STDERR_FILENO, strLine.data(), strLine.size());
    ::_exit(1);
}
