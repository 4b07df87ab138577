#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/UserAgentKind.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/dialogs/UserAgentDialog.h"

namespace
{
struct CCustomText
{
    const char* pszName;
    std::string strText;
    bool bAccepted;
};

// 8192 bytes is the most a request header line takes here; a control character would end the
// line or make it invalid.
const CCustomText kTexts[] = {
    {"8192 bytes", std::string(8192, 'a'), true},
    {"4096 two-byte characters",
     []
     {
         std::string str;
         for (int i = 0; i < 4096; ++i)
             str += "\xC3\xA9";
         return str;
     }(),
     true},
    {"printable with spaces", "Probe/2.0 (X11; Linux) \"quoted\", ok", true},
    {"8193 bytes", std::string(8193, 'a'), false},
    {"4097 two-byte characters",
     []
     {
         std::string str;
         for (int i = 0; i < 4097; ++i)
             str += "\xC3\xA9";
         return str;
     }(),
     false},
    {"2 MiB", std::string(2 << 20, 'a'), false},
    {"a line end and a header", "Probe/2.0\r\nX-Injected: 1", false},
    {"a tab", "Probe\t2.0", false},
    {"DEL", "Probe\x7F", false},
};

class UserAgentRangeTest : public ::testing::TestWithParam<CCustomText>
{
protected:
    void SetUp() override
    {
        CDialogRunner::SetMessageHandler([this](QWidget*, const QString& strText)
                                         { m_messages.push_back(strText); });
    }
    void TearDown() override { CDialogRunner::SetMessageHandler({}); }

    QStringList m_messages;
};

TEST_P(UserAgentRangeTest, CustomTextThatFitsNoHeaderLineKeepsTheDialogOpen)
{
    CUserAgentDialog dlg;
    dlg.m_strProduct = "Vantorel 1.0";
    dlg.m_nKind = UA_CUSTOM;
    dlg.m_strCustom = "before";
    dlg.MarkChoice();
    dlg.UpdateData(false);
    dlg.show();
    QApplication::processEvents();
    auto* pCustom = dlg.findChild<QLineEdit*>(QStringLiteral("1010"));
    ASSERT_NE(pCustom, nullptr);
    pCustom->setText(QString::fromStdString(GetParam().strText));
    dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
    QApplication::processEvents();

    if (GetParam().bAccepted)
    {
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(m_messages.isEmpty());
        EXPECT_EQ(dlg.m_strCustom, GetParam().strText);
        return;
    }
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_EQ(m_messages[0], CUserAgentDialog::RangeMessage());
    EXPECT_EQ(
        m_messages[0],
        QStringLiteral("Please enter a text of at most 8192 bytes, without control characters."));
    EXPECT_EQ(dlg.focusWidget(), pCustom);
    EXPECT_EQ(dlg.m_strCustom, "before");
    EXPECT_EQ(dlg.m_nKind, UA_CUSTOM);

    // Mended, the same dialog closes with OK.
    pCustom->setText(QStringLiteral("Probe/2.0"));
    dlg.findChild<QPushButton*>(QStringLiteral("1"))->click();
    QApplication::processEvents();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_strCustom, "Probe/2.0");
}

INSTANTIATE_TEST_SUITE_P(Texts, UserAgentRangeTest, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<CCustomText>& info)
                         {
                             std::string strName;
                             for (const char* p = info.param.pszName; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     strName += *p;
                             return strName;
                         });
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
