#include "core/ConfigSettings.h"

#include "core/UserAgentKind.h"
#include "core/VantorelDoc.h"
#include "probe/UserAgentText.h"

namespace
{
using Doc = CVantorelDoc;
using Session = CSessionParameters;
using Proxy = CProxySettings;

constexpr const char* kHeaderNeed =
    "does not fit a request header line (at most 8192 bytes, no control characters)";
} // namespace

const CSettingsTable<CVantorelDoc>& CVantorelDoc::DocumentTable()
{
    static const CSetting<Doc> s_rows[] = {
        // key, kind, default, min, max, out of range, field
        Number("URLPingInterval", SETTING_COUNT, 60, 0, kMaxIntervalSeconds, RANGE_DEFAULT,
               &Doc::m_nUrlInterval),
        Number("ICMPPingInterval", SETTING_COUNT, 60, 0, kMaxIntervalSeconds, RANGE_DEFAULT,
               &Doc::m_nIcmpInterval),
        Text("URL", "", &Doc::m_strUrl),
        Text("UserName", "", &Doc::m_strUserName),
        Flag("SavePassword", 0, &Doc::m_bSavePassword),
        Flag("StartMinimizedFlag", 0, &Doc::m_bStartMinimized),
        Flag("StartPingFlag", 1, &Doc::m_bStartPing),
        Flag("SoundAlertSuccessFlag", 0, &Doc::m_bSoundAlertOnSuccess),
        Flag("SoundAlertErrorFlag", 1, &Doc::m_bSoundAlertOnError),
        Flag("FullAlertSuccessFlag", 0, &Doc::m_bFullAlertOnSuccess),
        Flag("FullAlertErrorFlag", 1, &Doc::m_bFullAlertOnError),
        Flag("DisabledFlag", 0, &Doc::m_bDisabled),
        Flag("LogSuccessFlag", 0, &Doc::m_bLogSuccess),
        Flag("LogErrorFlag", 0, &Doc::m_bLogError),
        // The text sent, the user's own text, and the choice that made the text.
        Text("UserAgent", "Vantorel 1.0", &Doc::m_strUserAgent, &UserAgentFitsHeader, kHeaderNeed),
        Text("CustomString", "", &Doc::m_strCustomUserAgent, &UserAgentFitsHeader, kHeaderNeed),
        Number("UserAgentID", SETTING_INT, UA_PRODUCT, UA_PRODUCT, UA_CUSTOM, RANGE_DEFAULT,
               &Doc::m_nUserAgentKind),
    };
    static const CSettingsTable<CVantorelDoc> s_table{kConfigGroup, s_rows};
    return s_table;
}

const CSettingsTable<CSessionParameters>& SessionSettingsTable()
{
    static const CSetting<Session> s_rows[] = {
        // key, kind, min, max, field (a value outside the range takes the nearer bound)
        OwnNumber("ConnectTimeout", SETTING_NUMBER, INT32_MIN, INT32_MAX,
                  &Session::m_nConnectTimeout),
        OwnNumber("DataSendTimeout", SETTING_NUMBER, INT32_MIN, INT32_MAX,
                  &Session::m_nDataSendTimeout),
        OwnNumber("DataReceiveTimeout", SETTING_NUMBER, INT32_MIN, INT32_MAX,
                  &Session::m_nDataReceiveTimeout),
        OwnNumber("ConnectBackoff", SETTING_NUMBER, INT32_MIN, INT32_MAX,
                  &Session::m_nConnectBackoff),
        OwnNumber("ConnectRetries", SETTING_INT, 1, Session::MAX_RETRIES,
                  &Session::m_nConnectRetries),
        OwnNumber("FileGetRetries", SETTING_INT, 1, Session::MAX_RETRIES,
                  &Session::m_nFileGetRetries),
    };
    static const CSettingsTable<CSessionParameters> s_table{kConfigGroup, s_rows};
    return s_table;
}

const CSettingsTable<CProxySettings>& ProxySettingsTable()
{
    static const CSetting<Proxy> s_rows[] = {
        Flag("ProxyFlag", 0, &Proxy::m_bUseProxy),
        Text("Proxy", "", &Proxy::m_strProxy),
        Text("ProxyUserName", "", &Proxy::m_strProxyUserName),
        Flag("ProxySavePasswordFlag", 0, &Proxy::m_bSaveProxyPassword),
    };
    static const CSettingsTable<CProxySettings> s_table{kConfigGroup, s_rows};
    return s_table;
}
