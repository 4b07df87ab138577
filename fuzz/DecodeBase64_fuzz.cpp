// Feeds arbitrary bytes to the Base64 decoder and checks its length bound, its zero-byte rule
// and that encoding what it decoded decodes back to the same bytes.
#include "probe/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const std::string strDecoded = DecodeBase64(strInput);
    Check(strDecoded.size() <= strInput.size());
    Check(strDecoded.find('\0') == std::string::npos);
    Check(DecodeBase64(strInput.c_str()) == strDecoded);

    // Decoding never yields more than three bytes per four characters of its run.
    const std::size_t nFirst = strInput.find_first_not_of(" \t");
    const std::size_t nRun = nFirst == std::string::npos ? 0 : nSize - nFirst;
    Check(strDecoded.size() <= nRun * 3 / 4);

    Check(DecodeBase64(EncodeBase64(strDecoded)) == strDecoded);

    // The encoder on the raw bytes: exact length, and a round trip up to the first zero byte.
    const std::string strEncoded = EncodeBase64(strInput);
    Check(strEncoded.size() == (nSize + 2) / 3 * 4);
    Check(DecodeBase64(strEncoded) == strInput.substr(0, strInput.find('\0')));
    return 0;
}
