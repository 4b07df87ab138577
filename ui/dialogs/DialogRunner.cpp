#include "ui/dialogs/DialogRunner.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace
{
CDialogRunner::DialogHandler& DialogHandlerSlot()
{
    static CDialogRunner::DialogHandler s_fnHandler;
    return s_fnHandler;
}

CDialogRunner::MessageHandler& MessageHandlerSlot()
{
    static CDialogRunner::MessageHandler s_fnHandler;
    return s_fnHandler;
}
CDialogRunner::FileNameHandler& FileNameHandlerSlot()
{
    static CDialogRunner::FileNameHandler s_fnHandler;
    return s_fnHandler;
}
int s_nDepth = 0;

std::vector<std::function<void()>>& IdleActions()
{
    static std::vector<std::function<void()>> s_actions;
    return s_actions;
}

void PostIdleActions()
{
    std::vector<std::function<void()>> actions;
    actions.swap(IdleActions());
    for (auto& fnAction : actions)
        QTimer::singleShot(0, qApp, std::move(fnAction));
}

// Counts the runs in progress, also when a run unwinds by an exception.
class CDepth
{
public:
    CDepth() { ++s_nDepth; }
    ~CDepth()
    {
        if (--s_nDepth == 0)
            PostIdleActions();
    }
    CDepth(const CDepth&) = delete;
    CDepth& operator=(const CDepth&) = delete;
};
} // namespace

int CDialogRunner::Exec(QDialog& dlg)
{
    CDepth depth;
    if (DialogHandlerSlot())
        return DialogHandlerSlot()(dlg);
    return dlg.exec();
}

bool CDialogRunner::IsRunning()
{
    return s_nDepth > 0;
}

void CDialogRunner::RejectAll()
{
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pDialog = qobject_cast<QDialog*>(pWidget); pDialog && pDialog->isVisible())
            dialogs.emplace_back(pDialog);
    for (const QPointer<QDialog>& pDialog : dialogs)
        if (pDialog)
            pDialog->reject();
}

void CDialogRunner::CallWhenIdle(std::function<void()> fnAction)
{
    IdleActions().push_back(std::move(fnAction));
    if (s_nDepth == 0)
        PostIdleActions();
}

void CDialogRunner::Message(QWidget* pParent, const QString& strText)
{
    CDepth depth;
    if (MessageHandlerSlot())
    {
        MessageHandlerSlot()(pParent, strText);
        return;
    }
    QMessageBox::warning(pParent, QStringLiteral("Vantorel"), strText, QMessageBox::Ok);
}

QString CDialogRunner::SaveFileName(QWidget* pParent, const QString& strCaption,
                                    const QString& strSuggested, const QString& strFilter)
{
    CDepth depth;
    if (FileNameHandlerSlot())
        return FileNameHandlerSlot()(pParent, strCaption, strSuggested);
    // Qt's own dialog: a desktop one is no QDialog of ours, and RejectAll could not end it.
    return QFileDialog::getSaveFileName(pParent, strCaption, strSuggested, strFilter, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

void CDialogRunner::SetDialogHandler(DialogHandler fnHandler)
{
    DialogHandlerSlot() = std::move(fnHandler);
}

void CDialogRunner::SetMessageHandler(MessageHandler fnHandler)
{
    MessageHandlerSlot() = std::move(fnHandler);
}

void CDialogRunner::SetFileNameHandler(FileNameHandler fnHandler)
{
    FileNameHandlerSlot() = std::move(fnHandler);
}
