#pragma once

#include <cstdint>

// The [History] group of the settings: how long and how much history is kept, and how many
// days before a certificate's end the history window warns. A plain value.
struct CHistorySettings
{
    static constexpr int32_t kDefaultDays = 90;
    static constexpr int32_t kDefaultSizeMiB = 256;
    static constexpr int32_t kDefaultCertWarningDays = 14;

    int32_t m_nDays = kDefaultDays;
    int32_t m_nSizeMiB = kDefaultSizeMiB;
    int32_t m_nCertWarningDays = kDefaultCertWarningDays;
};
