#include <vector>

#include <gtest/gtest.h>

#include <QFont>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/BadUrlDialog.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/dialogs/DialogUnits.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/ProxyDialog.h"
#include "ui/dialogs/SessionParameterDialog.h"
#include "ui/dialogs/UserAgentDialog.h"

namespace
{
template <typename T> T* Child(QWidget& parent, int nId)
{
    T* pChild = parent.findChild<T*>(QString::number(nId));
    EXPECT_NE(pChild, nullptr) << "control " << nId;
    return pChild;
}

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CDialogRunner::SetMessageHandler([this](QWidget*, const QString& strText)
                                         { m_messages.push_back(strText); });
    }
    void TearDown() override { CDialogRunner::SetMessageHandler({}); }

    // Shows the dialog with its members in the controls, as a modal run would.
    void Open(CExchangeDialog& dlg)
    {
        dlg.UpdateData(false);
        dlg.show();
        QApplication::processEvents();
    }

    void PressOk(QDialog& dlg)
    {
        Child<QPushButton>(dlg, 1)->click();
        QApplication::processEvents();
    }

    QStringList m_messages;
};

struct CBadNumber
{
    int nField;
    const char* pszText;
    const char* pszMessage;
};

class SessionFieldTest : public DialogTest, public ::testing::WithParamInterface<CBadNumber>
{
};

TEST_P(SessionFieldTest, BadTextKeepsTheDialogOpenOnTheField)
{
    CSessionParameterDialog dlg;
    dlg.m_nConnectTimeout = 10;
    dlg.m_nSendTimeout = 20;
    dlg.m_nReceiveTimeout = 30;
    dlg.m_nConnectBackoff = 40;
    dlg.m_nConnectRetries = 5;
    dlg.m_nFileGetRetries = 6;
    Open(dlg);
    QLineEdit* pEdit = Child<QLineEdit>(dlg, GetParam().nField);
    pEdit->setText(QString::fromLatin1(GetParam().pszText));

    PressOk(dlg);

    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QString::fromLatin1(GetParam().pszMessage));
    EXPECT_EQ(dlg.focusWidget(), pEdit);
    // The refused field's member keeps its value; the others hold what they held.
    EXPECT_EQ(
        std::vector<int32_t>({dlg.m_nConnectTimeout, dlg.m_nSendTimeout, dlg.m_nReceiveTimeout,
                              dlg.m_nConnectBackoff, dlg.m_nConnectRetries, dlg.m_nFileGetRetries}),
        std::vector<int32_t>({10, 20, 30, 40, 5, 6}));

    // Mended, the same dialog closes with OK.
    pEdit->setText(QStringLiteral(" 7 "));
    PressOk(dlg);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_messages.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFieldTest,
    ::testing::Values(CBadNumber{1003, "abc", "Please enter an integer."},
                      CBadNumber{1004, "", "Please enter an integer."},
                      CBadNumber{1005, "12ms", "Please enter an integer."},
                      CBadNumber{1006, "-", "Please enter an integer."},
                      CBadNumber{1007, "1.5", "Please enter an integer."},
                      CBadNumber{1008, "2147483648",
                                 "Please enter an integer between -2147483648 and 2147483647."},
                      // Past 2^64: a wrapping parser would read these as 5 and -5.
                      CBadNumber{1003, "18446744073709551621",
                                 "Please enter an integer between -2147483648 and 2147483647."},
                      CBadNumber{1004, "-18446744073709551621",
                                 "Please enter an integer between -2147483648 and 2147483647."}));

TEST_F(DialogTest, SessionParametersAcceptSignedWholeNumbers)
{
    CSessionParameterDialog dlg;
    Open(dlg);
    const char* texts[] = {"-1", "+250", "2147483647", "-2147483648", "0", " 3"};
    const int ids[] = {1003, 1004, 1005, 1006, 1007, 1008};
    for (int i = 0; i < 6; ++i)
        Child<QLineEdit>(dlg, ids[i])->setText(QString::fromLatin1(texts[i]));
    PressOk(dlg);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(dlg.m_nConnectTimeout, -1);
    EXPECT_EQ(dlg.m_nSendTimeout, 250);
    EXPECT_EQ(dlg.m_nReceiveTimeout, INT32_MAX);
    EXPECT_EQ(dlg.m_nConnectBackoff, INT32_MIN);
    EXPECT_EQ(dlg.m_nConnectRetries, 0);
    EXPECT_EQ(dlg.m_nFileGetRetries, 3);
}

class IntervalFieldTest : public DialogTest, public ::testing::WithParamInterface<CBadNumber>
{
};

TEST_P(IntervalFieldTest, BadIntervalKeepsTheDialogOpenOnTheField)
{
    COptionsDialog dlg;
    dlg.m_nUrlInterval = 60;
    dlg.m_nIcmpInterval = 30;
    Open(dlg);
    QLineEdit* pEdit = Child<QLineEdit>(dlg, GetParam().nField);
    pEdit->setText(QString::fromLatin1(GetParam().pszText));

    PressOk(dlg);

    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], QString::fromLatin1(GetParam().pszMessage));
    EXPECT_EQ(dlg.focusWidget(), pEdit);
    EXPECT_EQ(GetParam().nField == 1001 ? dlg.m_nUrlInterval : dlg.m_nIcmpInterval,
              GetParam().nField == 1001 ? 60 : 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalFieldTest,
    ::testing::Values(CBadNumber{1001, "-5", "Please enter a non-negative integer."},
                      CBadNumber{1001, "", "Please enter a non-negative integer."},
                      CBadNumber{1004, "ten", "Please enter a non-negative integer."},
                      CBadNumber{1004, "2147484", "Please enter an integer between 0 and 2147483."},
                      CBadNumber{1001, "99999999999999999999999",
                                 "Please enter an integer between 0 and 2147483."},
                      CBadNumber{1004, "18446744073709551621",
                                 "Please enter an integer between 0 and 2147483."}));

TEST_F(DialogTest, OptionsExchangeBothWays)
{
    COptionsDialog dlg;
    dlg.m_nUrlInterval = 60;
    dlg.m_nIcmpInterval = 45;
    dlg.m_bStartPing = 1;
    dlg.m_bLogError = 1;
    Open(dlg);
    EXPECT_EQ(Child<QLineEdit>(dlg, 1001)->text(), "60");
    EXPECT_EQ(Child<QLineEdit>(dlg, 1004)->text(), "45");
    EXPECT_TRUE(Child<QCheckBox>(dlg, 1002)->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dlg, 1003)->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(dlg, 1005)->isChecked());
    EXPECT_EQ(Child<QCheckBox>(dlg, 1006)->text(), "Log Sucessful Pings");

    Child<QLineEdit>(dlg, 1001)->setText("0");
    Child<QLineEdit>(dlg, 1004)->setText("2147483");
    Child<QCheckBox>(dlg, 1003)->setChecked(true);
    Child<QCheckBox>(dlg, 1007)->setChecked(true);
    Child<QCheckBox>(dlg, 1002)->setChecked(false);
    PressOk(dlg);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_nUrlInterval, 0);
    EXPECT_EQ(dlg.m_nIcmpInterval, 2147483);
    EXPECT_EQ(dlg.m_bStartMinimized, 1);
    EXPECT_EQ(dlg.m_bSavePassword, 1);
    EXPECT_EQ(dlg.m_bStartPing, 0);
    EXPECT_EQ(dlg.m_bLogSuccess, 0);
}

TEST_F(DialogTest, OptionsOpenOnThePingIntervalAndTabFollowsTheTable)
{
    COptionsDialog dlg;
    Open(dlg);
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QStringList order;
    for (int i = 0; i < 9 && QApplication::focusWidget(); ++i)
    {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The two intervals, the five boxes, then OK and Cancel.
    EXPECT_EQ(order.join(QLatin1Char(' ')).toStdString(), "1001 1004 1002 1003 1005 1006 1007 1 2");
}

TEST_F(DialogTest, ProxyPasswordIsMaskedAndTextsAreTakenAsTheyAre)
{
    CProxyDialog dlg;
    dlg.m_strProxy = "proxy.example:3128";
    dlg.m_strPassword = "secret";
    dlg.m_bUseProxy = 1;
    Open(dlg);
    EXPECT_EQ(dlg.windowTitle(), "Dialog");
    EXPECT_EQ(Child<QLineEdit>(dlg, 1008)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Child<QCheckBox>(dlg, 1005)->isChecked());
    EXPECT_EQ(Child<QCheckBox>(dlg, 1009)->text(), "Save Proxy Password");
    Child<QLineEdit>(dlg, 1006)->clear();
    Child<QLineEdit>(dlg, 1007)->setText(QString::fromUtf8("us\xc3\xa9r"));
    Child<QCheckBox>(dlg, 1009)->setChecked(true);
    PressOk(dlg);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_strProxy, "");
    EXPECT_EQ(dlg.m_strUserName, "us\xc3\xa9r");
    EXPECT_EQ(dlg.m_strPassword, "secret");
    EXPECT_EQ(dlg.m_bSavePassword, 1);
}

TEST_F(DialogTest, CancelLeavesTheMembers)
{
    CSessionParameterDialog dlg;
    dlg.m_nConnectRetries = 4;
    Open(dlg);
    Child<QLineEdit>(dlg, 1007)->setText("9");
    Child<QPushButton>(dlg, 2)->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.m_nConnectRetries, 4);
}

class UserAgentDialogTest : public DialogTest
{
protected:
    void OpenWith(int nKind, const std::string& strCustom)
    {
        m_dlg.m_strProduct = "Vantorel 1.0";
        m_dlg.m_nKind = nKind;
        m_dlg.m_strCustom = strCustom;
        m_dlg.MarkChoice();
        Open(m_dlg);
    }
    QRadioButton* Button(int nId) { return Child<QRadioButton>(m_dlg, nId); }
    QLineEdit* Custom() { return Child<QLineEdit>(m_dlg, 1010); }
    int MarkedCount()
    {
        int n = 0;
        for (int nId : {1006, 1011, 1007, 1008, 1012, 1009})
            n += Button(nId)->isChecked() ? 1 : 0;
        return n;
    }

    CUserAgentDialog m_dlg;
};

TEST_F(UserAgentDialogTest, OpensWithTheProductTextsAndTheStoredChoiceMarked)
{
    OpenWith(4, "");
    EXPECT_EQ(Button(1006)->text(), "Vantorel 1.0");
    EXPECT_EQ(Button(1011)->text(), "Vantorel 1.0 Mozilla 3.0 Compatible");
    EXPECT_EQ(Button(1007)->text(), "IE 3.0");
    EXPECT_EQ(Button(1008)->text(), "Netscape 30");
    EXPECT_TRUE(Button(1007)->isChecked());
    EXPECT_EQ(MarkedCount(), 1);
    EXPECT_TRUE(Custom()->isReadOnly());
    EXPECT_TRUE(Custom()->isEnabled());
}

TEST_F(UserAgentDialogTest, StoredCustomChoiceOpensEditable)
{
    OpenWith(5, "My Agent");
    EXPECT_TRUE(Button(1009)->isChecked());
    EXPECT_FALSE(Custom()->isReadOnly());
    EXPECT_EQ(Custom()->text(), "My Agent");
    EXPECT_EQ(m_dlg.m_bCustomEditable, 1);
}

TEST_F(UserAgentDialogTest, CustomThenIe3SendsTheIe3Text)
{
    OpenWith(0, "old");
    Button(1009)->click();
    EXPECT_FALSE(Custom()->isReadOnly());
    EXPECT_EQ(MarkedCount(), 1);
    Custom()->setText("typed text");
    Button(1007)->click();
    EXPECT_TRUE(Custom()->isReadOnly());
    EXPECT_EQ(MarkedCount(), 1);
    EXPECT_TRUE(Button(1007)->isChecked());
    // A click puts the member back: what was typed before it is replaced.
    EXPECT_EQ(Custom()->text(), "old");
    PressOk(m_dlg);
    ASSERT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_nKind, 4);
    EXPECT_EQ(CUserAgentDialog::UserAgentText(m_dlg.m_nKind, m_dlg.m_strProduct, m_dlg.m_strCustom),
              "Mozilla/3.0 (compatible; MSIE 3.0)");
}

TEST_F(UserAgentDialogTest, ClickingTheMarkedButtonKeepsItMarked)
{
    OpenWith(3, "");
    Button(1008)->click();
    EXPECT_TRUE(Button(1008)->isChecked());
    EXPECT_EQ(MarkedCount(), 1);
}

TEST_F(UserAgentDialogTest, CustomTextTypedThenOkIsTaken)
{
    OpenWith(1, "");
    Button(1009)->click();
    Custom()->setText("Probe/2.0");
    PressOk(m_dlg);
    ASSERT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_nKind, 5);
    EXPECT_EQ(m_dlg.m_strCustom, "Probe/2.0");
}

TEST(UserAgentText, EveryChoice)
{
    struct
    {
        int nKind;
        const char* pszText;
    } cases[] = {
        {0, "Vantorel 1.0"},
        {2, "Mozilla/3.0 (compatible; Vantorel 1.0; Windows 95/NT)"},
        {4, "Mozilla/3.0 (compatible; MSIE 3.0)"},
        {3, "Mozilla/3.0 (Windows 95/NT)"},
        {1, ""},
        {5, "custom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUserAgentDialog::UserAgentText(c.nKind, "Vantorel 1.0", "custom"), c.pszText)
            << c.nKind;
}

TEST_F(DialogTest, NoticeAndAboutTexts)
{
    CBadUrlDialog bad;
    EXPECT_EQ(bad.windowTitle(), "Dialog");
    EXPECT_EQ(bad.objectName(), "131");
    ASSERT_EQ(bad.findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(bad.findChildren<QLabel*>()[0]->text(), "Bad URL");
    EXPECT_EQ(bad.findChild<QPushButton*>("2"), nullptr);

    CAboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About Vantorel");
    bool bFound = false;
    for (QLabel* pLabel : about.findChildren<QLabel*>())
        bFound = bFound || pLabel->text() == "Vantorel Version 1.0";
    EXPECT_TRUE(bFound);
    QLabel* pIcon = Child<QLabel>(about, 128);
    ASSERT_NE(pIcon, nullptr);
    EXPECT_FALSE(pIcon->pixmap().isNull());
}

TEST_F(DialogTest, EachDialogIsAtLeastAsWideAsItsTemplate)
{
    CProxyDialog proxy;
    CSessionParameterDialog session;
    COptionsDialog options;
    CUserAgentDialog agent;
    CAboutDialog about;
    CBadUrlDialog bad;
    const std::pair<QDialog*, int> dialogs[] = {{&proxy, 184}, {&session, 250}, {&options, 209},
                                                {&agent, 176}, {&about, 192},   {&bad, 120}};
    for (const auto& [pDialog, nUnits] : dialogs)
    {
        pDialog->show();
        QApplication::processEvents();
        // A squeezed box cuts its caption short.
        EXPECT_GE(pDialog->width(), CDialogUnits::X(pDialog, nUnits))
            << pDialog->objectName().toStdString();
        EXPECT_GT(CDialogUnits::X(pDialog, nUnits), nUnits) << "units are wider than a pixel";
        pDialog->hide();
    }
}

TEST_F(DialogTest, DialogUnitsFollowTheWidgetsFontFromOneAskToTheNext)
{
    QWidget normal, large;
    QFont font = normal.font();
    font.setPointSizeF(font.pointSizeF() * 2);
    large.setFont(font);
    const int nNormal = CDialogUnits::X(&normal, 400);
    const int nLarge = CDialogUnits::X(&large, 400);
    EXPECT_GT(nLarge, nNormal * 3 / 2);
    EXPECT_EQ(CDialogUnits::X(&normal, 400), nNormal);
    EXPECT_EQ(CDialogUnits::X(&large, 400), nLarge);
}

TEST_F(DialogTest, ModalRunGoesThroughTheInstalledHandler)
{
    int nSeen = 0;
    CDialogRunner::SetDialogHandler(
        [&](QDialog& dlg)
        {
            ++nSeen;
            EXPECT_EQ(dlg.objectName(), "140");
            static_cast<QLineEdit*>(dlg.findChild<QLineEdit*>("1001"))->setText("15");
            dlg.findChild<QPushButton*>("1")->click();
            return dlg.result();
        });
    COptionsDialog dlg;
    dlg.m_nUrlInterval = 60;
    EXPECT_EQ(dlg.DoModal(), QDialog::Accepted);
    EXPECT_EQ(nSeen, 1);
    EXPECT_EQ(dlg.m_nUrlInterval, 15);
    CDialogRunner::SetDialogHandler({});
}
} // namespace

int main(int argc, char** argv)
{
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
