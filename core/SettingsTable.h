#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CProfileStore;

// The settings file as tables: each group of the file is one table of rows {key, kind, default,
// min, max} bound to the field that holds the value, so that loading, saving and the defaults
// read the same row and every key is spelled once. The document's [Config] tables are in
// core/ConfigSettings; each feature declares its own group beside its settings value.
// Thread contract: the tables are constant; loading and saving run on the caller's thread, with
// whatever lock guards the fields held by the caller.

// How a stored text becomes a value and how the value is written.
enum SettingKind
{
    // A whole 32-bit decimal number, nonzero loading as 1; other text keeps the value.
    SETTING_FLAG,
    // A whole 32-bit decimal number; other text keeps the value.
    SETTING_INT,
    // The atol reading of a non-empty text (leading blanks, a sign, digits up to the first other
    // character, 0 without digits); empty keeps the value. Written as signed decimal text.
    SETTING_NUMBER,
    // As SETTING_NUMBER, written as unsigned 32-bit decimal text.
    SETTING_COUNT,
    // The whole text as written.
    SETTING_TEXT,
};

// What a stored number outside [min, max] loads as.
enum SettingRange
{
    RANGE_DEFAULT, // the row's default
    RANGE_CLAMP,   // the nearer bound
};

// A row without its field: what loading and saving need to know of a setting.
struct CSettingRule
{
    const char* pszKey = "";
    SettingKind nKind = SETTING_INT;
    int32_t nDefault = 0;
    int32_t nMin = INT32_MIN;
    int32_t nMax = INT32_MAX;
    SettingRange nRange = RANGE_DEFAULT;
    // Text rows: the default, and a rule a loaded text must pass, with what the text needs to
    // be (said on standard error when a stored text fails it and the default is used).
    const char* pszDefault = "";
    bool (*pfnAccept)(const std::string& strText) = nullptr;
    const char* pszNeed = "";
    // False: the row has no default of its own, a missing value keeps what the field holds
    // (the connection settings, whose defaults are the internet layer's).
    bool bHasDefault = true;
    // True: a number at its default is written only into a file that already holds the key, so
    // that a file without it (of an earlier version, or a first start) is saved as it was.
    bool bOmitNewDefault = false;
};

// A setting and the field of TValues where its value lives.
template <class TValues> struct CSetting
{
    CSettingRule rule;
    int32_t TValues::*pnField = nullptr;
    std::string TValues::*pstrField = nullptr;
};

// Row makers, so that a table reads as a table.
template <class TValues>
constexpr CSetting<TValues> Flag(const char* pszKey, int32_t bDefault, int32_t TValues::*pnField)
{
    return {.rule = CSettingRule{.pszKey = pszKey,
                                 .nKind = SETTING_FLAG,
                                 .nDefault = bDefault,
                                 .nMin = 0,
                                 .nMax = 1},
            .pnField = pnField};
}

// A switch added after the file's first keys: see bOmitNewDefault.
template <class TValues>
constexpr CSetting<TValues> AddedFlag(const char* pszKey, int32_t bDefault,
                                      int32_t TValues::*pnField)
{
    CSetting<TValues> row = Flag(pszKey, bDefault, pnField);
    row.rule.bOmitNewDefault = true;
    return row;
}

template <class TValues>
constexpr CSetting<TValues> Number(const char* pszKey, SettingKind nKind, int32_t nDefault,
                                   int32_t nMin, int32_t nMax, SettingRange nRange,
                                   int32_t TValues::*pnField)
{
    return {.rule = CSettingRule{.pszKey = pszKey,
                                 .nKind = nKind,
                                 .nDefault = nDefault,
                                 .nMin = nMin,
                                 .nMax = nMax,
                                 .nRange = nRange},
            .pnField = pnField};
}

// A number whose default is whatever its field holds before loading.
template <class TValues>
constexpr CSetting<TValues> OwnNumber(const char* pszKey, SettingKind nKind, int32_t nMin,
                                      int32_t nMax, int32_t TValues::*pnField)
{
    return {.rule = CSettingRule{.pszKey = pszKey,
                                 .nKind = nKind,
                                 .nMin = nMin,
                                 .nMax = nMax,
                                 .nRange = RANGE_CLAMP,
                                 .bHasDefault = false},
            .pnField = pnField};
}

template <class TValues>
constexpr CSetting<TValues>
Text(const char* pszKey, const char* pszDefault, std::string TValues::*pstrField,
     bool (*pfnAccept)(const std::string&) = nullptr, const char* pszNeed = "")
{
    return {.rule = CSettingRule{.pszKey = pszKey,
                                 .nKind = SETTING_TEXT,
                                 .pszDefault = pszDefault,
                                 .pfnAccept = pfnAccept,
                                 .pszNeed = pszNeed},
            .pstrField = pstrField};
}

// One row's value from the store (its section chosen), nCurrent or strCurrent standing for a
// missing or unreadable value. LoadText says a refused text on standard error and sets
// bRefused.
int32_t LoadNumber(const CProfileStore& store, const CSettingRule& rule, int32_t nCurrent);
std::string LoadText(const CProfileStore& store, const CSettingRule& rule,
                     const std::string& strCurrent, bool& bRefused);
void SaveNumber(CProfileStore& store, const CSettingRule& rule, int32_t nValue);
void SaveText(CProfileStore& store, const CSettingRule& rule, const std::string& strValue);

// One group of the file: its name and its rows.
template <class TValues> struct CSettingsTable
{
    const char* pszGroup;
    std::span<const CSetting<TValues>> rows;

    // Every field with a default of its own gets it.
    void SetDefaults(TValues& values) const
    {
        for (const CSetting<TValues>& row : rows)
        {
            if (!row.rule.bHasDefault)
                continue;
            if (row.pnField)
                values.*row.pnField = row.rule.nDefault;
            else
                values.*row.pstrField = row.rule.pszDefault;
        }
    }

    // Reads the group into values; returns the keys whose stored text was refused.
    std::vector<const char*> Load(CProfileStore& store, TValues& values) const;
    void Save(CProfileStore& store, const TValues& values) const;

    // The row of a key, null when the group has none.
    const CSettingRule* Find(const std::string& strKey) const
    {
        for (const CSetting<TValues>& row : rows)
            if (strKey == row.rule.pszKey)
                return &row.rule;
        return nullptr;
    }
};

// Selects the section of a group in the store.
void SelectGroup(CProfileStore& store, const char* pszGroup);

template <class TValues>
std::vector<const char*> CSettingsTable<TValues>::Load(CProfileStore& store, TValues& values) const
{
    SelectGroup(store, pszGroup);
    std::vector<const char*> refused;
    for (const CSetting<TValues>& row : rows)
    {
        if (row.pnField)
        {
            values.*row.pnField = LoadNumber(store, row.rule, values.*row.pnField);
            continue;
        }
        bool bRefused = false;
        values.*row.pstrField = LoadText(store, row.rule, values.*row.pstrField, bRefused);
        if (bRefused)
            refused.push_back(row.rule.pszKey);
    }
    return refused;
}

template <class TValues>
void CSettingsTable<TValues>::Save(CProfileStore& store, const TValues& values) const
{
    SelectGroup(store, pszGroup);
    for (const CSetting<TValues>& row : rows)
    {
        if (row.pnField)
            SaveNumber(store, row.rule, values.*row.pnField);
        else
            SaveText(store, row.rule, values.*row.pstrField);
    }
}

// A feature's group, loaded and saved with the document's settings through the same store, so
// that one save writes the file once. Whoever constructs the document hands its groups over.
// Thread contract: the document's thread (the user-interface thread) only.
class CSettingsGroup
{
public:
    virtual ~CSettingsGroup() = default;
    virtual void LoadGroup(CProfileStore& store) = 0;
    virtual void SaveGroup(CProfileStore& store) const = 0;
};

// A group whose value is one plain struct, read and written by its table.
template <class TValues> class CTableGroup : public CSettingsGroup
{
public:
    explicit CTableGroup(const CSettingsTable<TValues>& table) : m_table(table) {}

    const TValues& Get() const { return m_values; }
    void Set(const TValues& values) { m_values = values; }

    void LoadGroup(CProfileStore& store) override { m_table.Load(store, m_values); }
    void SaveGroup(CProfileStore& store) const override { m_table.Save(store, m_values); }

private:
    const CSettingsTable<TValues>& m_table;
    TValues m_values;
};
