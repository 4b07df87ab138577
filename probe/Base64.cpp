#include "probe/Base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> MakeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    for (auto& value : table)
        value = kNotInAlphabet;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

int ValueOf(char ch)
{
    return kDecodeTable[static_cast<unsigned char>(ch)];
}
} // namespace

std::string EncodeBase64(const std::string& strText)
{
    std::string strOut;
    strOut.reserve((strText.size() + 2) / 3 * 4);

    const auto Byte = [&strText](std::size_t i) { return static_cast<unsigned char>(strText[i]); };
    std::size_t i = 0;
    for (; i + 3 <= strText.size(); i += 3)
    {
        const unsigned b0 = Byte(i), b1 = Byte(i + 1), b2 = Byte(i + 2);
        strOut += kAlphabet[b0 >> 2];
        strOut += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        strOut += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        strOut += kAlphabet[b2 & 63];
    }
    const std::size_t nLeft = strText.size() - i;
    if (nLeft == 1)
    {
        const unsigned b0 = Byte(i);
        strOut += kAlphabet[b0 >> 2];
        strOut += kAlphabet[(b0 & 3) << 4];
        strOut += "==";
    }
    else if (nLeft == 2)
    {
        const unsigned b0 = Byte(i), b1 = Byte(i + 1);
        strOut += kAlphabet[b0 >> 2];
        strOut += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        strOut += kAlphabet[(b1 & 15) << 2];
        strOut += '=';
    }
    return strOut;
}

std::string DecodeBase64(std::string_view text)
{
    std::size_t nStart = 0;
    while (nStart < text.size() && (text[nStart] == ' ' || text[nStart] == '\t'))
        ++nStart;
    std::size_t nEnd = nStart;
    while (nEnd < text.size() && ValueOf(text[nEnd]) != kNotInAlphabet)
        ++nEnd;

    std::string strOut;
    strOut.reserve((nEnd - nStart) / 4 * 3 + 2);
    unsigned nBits = 0;
    int nBitCount = 0;
    for (std::size_t i = nStart; i < nEnd; ++i)
    {
        // Six bits per character; a byte is complete once eight have gathered. Bits left over
        // at the end of the run (a short last group) give no byte.
        nBits = ((nBits << 6) | static_cast<unsigned>(ValueOf(text[i]))) & 0xFFFu;
        nBitCount += 6;
        if (nBitCount >= 8)
        {
            nBitCount -= 8;
            const char ch = static_cast<char>((nBits >> nBitCount) & 0xFFu);
            if (ch == '\0')
                break;
            strOut += ch;
        }
    }
    return strOut;
}

std::string DecodeBase64(const char* szText)
{
    return szText == nullptr ? std::string() : DecodeBase64(std::string_view(szText));
}

std::string MakeBasicCredentials(const std::string& strUserName, const std::string& strPassword)
{
    return "Basic " + EncodeBase64(strUserName + ":" + strPassword);
}
