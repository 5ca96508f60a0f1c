#pragma once

#include "platform/CString.h"

// The product site with a trailing "/": the environment variable
// TAVMORA_PRODUCT_SITE, else the setting "Network/ProductSite", else the
// real site. The About box links to it; the version checks read from it.
CString GetProductSiteUrl();
