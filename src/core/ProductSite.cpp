#include "core/ProductSite.h"

#include "platform/Environment.h"
#include "platform/SettingsFile.h"

#include <QtCore/QSettings>

namespace {

constexpr const wchar_t* kDefaultProductSite = L"https://www.tavmora.com/";

} // namespace

CString GetProductSiteUrl()
{
    CString site = GetEnvironmentText("TAVMORA_PRODUCT_SITE");
    if (site.IsEmpty())
        site = CString(OpenSettings()->value(QStringLiteral("Network/ProductSite")).toString());
    site.Trim();
    if (site.IsEmpty())
        site = CString(kDefaultProductSite);
    if (!site.q().endsWith(QLatin1Char('/')))
        site += L"/";
    return site;
}
