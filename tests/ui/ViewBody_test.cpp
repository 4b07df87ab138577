#include <QPlainTextEdit>

#include "tests/ui/UiFixture.h"

namespace
{
// A page's body as the form shows it, by the Content-Type it is sent with: each row is served
// on a path of its own by the loopback server.
struct BodyCase
{
    const char* pszType;
    std::string strBytes;
    const char* pszShown; // UTF-8
};

const BodyCase kBodyCases[] = {
    {"text/html", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"text/html; charset=utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"TEXT/HTML; CHARSET=UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"text/html ;charset=utf-8;  q=1", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"text/html;   charset = \"UTF-8\"  ", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"text/html; charset=iso-8859-1", "caf\xe9 \xbd", "caf\xc3\xa9 \xc2\xbd"},
    {"text/html; charset=ISO-8859-15", "\xa4 5", "\xe2\x82\xac 5"},
    {"text/html; charset=windows-1252", "\x80 caf\xe9 \x93q\x94",
     "\xe2\x82\xac caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d"},
    {"text/html; charset=windows-1251", "\xcf\xf0\xe8", "\xd0\x9f\xd1\x80\xd0\xb8"},
    // Unknown to every decoder: read as the bare type is.
    {"text/html; charset=x-no-such-set", "caf\xc3\xa9", "caf\xc3\xa9"},
    // Not a page of HTML: read as bytes, and the box stays empty, as before.
    {"text/plain; charset=utf-8", "plain", ""},
    {"text/plain", "plain", ""},
};

class ViewBodyTest : public CUiFixture
{
protected:
    void SetUp() override
    {
        // Registered before the fixture starts the server.
        for (size_t i = 0; i < std::size(kBodyCases); ++i)
        {
            const BodyCase& c = kBodyCases[i];
            m_server.Server().Get("/body/" + std::to_string(i),
                                  [&c](const httplib::Request&, httplib::Response& res)
                                  { res.set_content(c.strBytes, c.pszType); });
        }
        CUiFixture::SetUp();
    }
};

TEST_F(ViewBodyTest, APageIsShownInItsCharsetWhateverTheParameters)
{
    for (size_t i = 0; i < std::size(kBodyCases); ++i)
    {
        const BodyCase& c = kBodyCases[i];
        SCOPED_TRACE(c.pszType);
        SendAndWait(m_server.Url("/body/" + std::to_string(i)), "200");
        EXPECT_EQ(Child<QPlainTextEdit>(1008)->toPlainText().toStdString(), c.pszShown);
        // The length is the bytes received, not the characters shown.
        EXPECT_EQ(Text(1004).toStdString(), std::to_string(c.strBytes.size()));
        EXPECT_EQ(Text(1005), "0");
    }
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
