#pragma once

#include <functional>

#include <QString>

class QDialog;
class QWidget;

// Runs every modal dialog and message box of the window. Tests install handlers that answer
// them in place of a user, so no test ever blocks in a nested event loop.
// Thread contract: user-interface thread only; the handlers are plain process-wide state.
class CDialogRunner
{
public:
    // Gets the dialog (not yet shown) and returns its result, QDialog::Accepted or Rejected.
    using DialogHandler = std::function<int(QDialog& dlg)>;
    using MessageHandler = std::function<void(QWidget* pParent, const QString& strText)>;
    // Gets the caption and the suggested name; returns the chosen path, empty for a cancel.
    using FileNameHandler = std::function<QString(QWidget* pParent, const QString& strCaption,
                                                  const QString& strSuggested)>;

    // Runs the dialog modally: through the installed handler, else with exec().
    static int Exec(QDialog& dlg);
    // Shows a warning with an OK button only, captioned with the program's title.
    static void Message(QWidget* pParent, const QString& strText);

    // Asks for a file to save to: through the installed handler, else with the file dialog.
    // Empty when the user cancels.
    static QString SaveFileName(QWidget* pParent, const QString& strCaption,
                                const QString& strSuggested, const QString& strFilter);

    // True while a modal run is in progress (a nested event loop, or a test's handler).
    static bool IsRunning();
    // Rejects every dialog and message box on the screen, so that their runs return.
    static void RejectAll();
    // Runs fnAction from the event loop once the outermost modal run has returned (at once,
    // queued, when none runs). Used to close the window only after the command that opened
    // a dialog has finished with the document.
    static void CallWhenIdle(std::function<void()> fnAction);

    // An empty handler restores the real modal run.
    static void SetDialogHandler(DialogHandler fnHandler);
    static void SetMessageHandler(MessageHandler fnHandler);
    static void SetFileNameHandler(FileNameHandler fnHandler);
};
