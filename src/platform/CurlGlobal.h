#pragma once

// libcurl's global set-up, once per process, before the first handle of any
// client (HTTP, SMTP, POP3). curl_global_init itself is not thread-safe.
void EnsureCurlGlobalInit();
