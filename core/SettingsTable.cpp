#include "core/SettingsTable.h"

#include "platform/ProfileStore.h"

#include <algorithm>
#include <cstdio>

void SelectGroup(CProfileStore& store, const char* pszGroup)
{
    store.SetSection(pszGroup);
}

int32_t LoadNumber(const CProfileStore& store, const CSettingRule& rule, int32_t nCurrent)
{
    long nValue = nCurrent;
    switch (rule.nKind)
    {
    case SETTING_FLAG:
        return store.GetInt(rule.pszKey, nCurrent) != 0 ? 1 : 0;
    case SETTING_INT:
        nValue = store.GetInt(rule.pszKey, nCurrent);
        break;
    case SETTING_NUMBER:
    case SETTING_COUNT:
    case SETTING_TEXT:
        nValue = store.GetNumber(rule.pszKey, nCurrent);
        break;
    }
    if (nValue >= rule.nMin && nValue <= rule.nMax)
        return static_cast<int32_t>(nValue);
    if (rule.nRange == RANGE_CLAMP || !rule.bHasDefault)
        return static_cast<int32_t>(std::clamp<long>(nValue, rule.nMin, rule.nMax));
    return rule.nDefault;
}

std::string LoadText(const CProfileStore& store, const CSettingRule& rule,
                     const std::string& strCurrent, bool& bRefused)
{
    bRefused = false;
    std::string strText = store.GetString(rule.pszKey, strCurrent);
    if (!rule.pfnAccept || rule.pfnAccept(strText))
        return strText;
    bRefused = true;
    std::fprintf(stderr, "vantorel: the %s in [%s] of %s (%zu bytes) %s; the default is used\n",
                 rule.pszKey, store.Section().c_str(), store.FileName().c_str(), strText.size(),
                 rule.pszNeed);
    return rule.pszDefault;
}

void SaveNumber(CProfileStore& store, const CSettingRule& rule, int32_t nValue)
{
    if (rule.bOmitNewDefault && nValue == rule.nDefault && !store.HasValue(rule.pszKey))
        return;
    switch (rule.nKind)
    {
    case SETTING_NUMBER:
        store.WriteSignedNumber(rule.pszKey, nValue);
        break;
    case SETTING_COUNT:
        store.WriteUnsignedNumber(rule.pszKey, static_cast<uint32_t>(nValue));
        break;
    case SETTING_FLAG:
    case SETTING_INT:
    case SETTING_TEXT:
        store.WriteInt(rule.pszKey, nValue);
        break;
    }
}

void SaveText(CProfileStore& store, const CSettingRule& rule, const std::string& strValue)
{
    store.WriteString(rule.pszKey, strValue);
}
