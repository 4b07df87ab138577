#include "core/SettingsTable.h"

#include "platform/ProfileStore.h"

#include <algorithm>
#include <cstdio>

void SelectGroup(CProfileStore& store, const char* pszGroup)
{
    store.SetSection(pszGroup);
}

int32_t LoadNumber(const CProfileStore& store, const CSettingSpec& spec, int32_t nCurrent)
{
    long nValue = nCurrent;
    switch (spec.nKind)
    {
    case SETTING_FLAG:
        return store.GetInt(spec.pszKey, nCurrent) != 0 ? 1 : 0;
    case SETTING_INT:
        nValue = store.GetInt(spec.pszKey, nCurrent);
        break;
    case SETTING_NUMBER:
    case SETTING_COUNT:
    case SETTING_TEXT:
        nValue = store.GetNumber(spec.pszKey, nCurrent);
        break;
    }
    if (nValue >= spec.nMin && nValue <= spec.nMax)
        return static_cast<int32_t>(nValue);
    if (spec.nRange == RANGE_CLAMP || !spec.bHasDefault)
        return static_cast<int32_t>(std::clamp<long>(nValue, spec.nMin, spec.nMax));
    return spec.nDefault;
}

std::string LoadText(const CProfileStore& store, const CSettingSpec& spec,
                     const std::string& strCurrent, bool& bRefused)
{
    bRefused = false;
    std::string strText = store.GetString(spec.pszKey, strCurrent);
    if (!spec.pfnAccept || spec.pfnAccept(strText))
        return strText;
    bRefused = true;
    std::fprintf(stderr, "vantorel: the %s in [%s] of %s (%zu bytes) %s; the default is used\n",
                 spec.pszKey, store.Section().c_str(), store.FileName().c_str(), strText.size(),
                 spec.pszNeed);
    return spec.pszDefault;
}

void SaveNumber(CProfileStore& store, const CSettingSpec& spec, int32_t nValue)
{
    if (spec.bOmitDefault && nValue == spec.nDefault)
    {
        store.DeleteValue(spec.pszKey);
        return;
    }
    switch (spec.nKind)
    {
    case SETTING_NUMBER:
        store.WriteSignedNumber(spec.pszKey, nValue);
        break;
    case SETTING_COUNT:
        store.WriteUnsignedNumber(spec.pszKey, static_cast<uint32_t>(nValue));
        break;
    case SETTING_FLAG:
    case SETTING_INT:
    case SETTING_TEXT:
        store.WriteInt(spec.pszKey, nValue);
        break;
    }
}

void SaveText(CProfileStore& store, const CSettingSpec& spec, const std::string& strValue)
{
    store.WriteString(spec.pszKey, strValue);
}
