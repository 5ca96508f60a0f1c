#pragma once

#include "mail/backend/MailOAuth.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The interactive sign-ins of the account editor, run on a worker thread
// while the editor shows a progress dialog with Cancel.
//
// Google: the browser is sent back to a listener of ours on a random
// loopback port (RFC 8252); the sign-in carries a fresh state and PKCE
// verifier, and only a redirect with that state is taken. Microsoft: the
// device-code flow, its code shown in the progress dialog.

// Receives one authorization redirect on 127.0.0.1 at a port the system
// chooses. Requests without the expected state are answered with an error
// page and ignored, so a stray or forged request cannot end the sign-in.
class CLoopbackRedirectListener
{
public:
    CLoopbackRedirectListener() = default;
    ~CLoopbackRedirectListener();
    CLoopbackRedirectListener(const CLoopbackRedirectListener&) = delete;
    CLoopbackRedirectListener& operator=(const CLoopbackRedirectListener&) = delete;

    bool Start(CString& error);
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    CString RedirectUri() const;

    // Waits for a redirect to "/" whose state is the given one; target is
    // its path and query. False on time-out, Cancel or a provider error
    // (the sentence says which).
    bool WaitForRedirect(const CString& expectedState, const std::atomic<bool>* cancel, int timeoutMs, CString& target,
                         CString& error);

private:
    int m_fd = -1;
    int m_port = 0;
};

struct MailSignInHooks
{
    // Where the authorization page is opened; empty: the desktop's browser.
    DesktopServices desktop;
    // Raised by the progress dialog's Cancel.
    const std::atomic<bool>* cancel = nullptr;
    // Shows a line of progress to the user (from the worker thread; the
    // caller posts it to its window).
    std::function<void(const CString& text)> showStatus;
    // How long the browser sign-in may take.
    int browserTimeoutMs = 5 * 60 * 1000;
};

// Opens Google's authorization page and waits for the browser to come
// back, then exchanges the code for tokens.
bool RunGoogleBrowserSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                            const MailSignInHooks& hooks, CString& accessToken, CString& refreshToken, CString& error);

// The device-code flow with the code shown through showStatus and waits
// that end early on Cancel.
MicrosoftDeviceCodeHooks MakeCancelableDeviceCodeHooks(const MailSignInHooks& hooks);

// What the Microsoft button does: the mail sign-in, then consent for the
// calendar (a refresh with the Graph scopes, else a second device-code
// flow). A calendar failure still returns the mail token, with a warning.
struct MicrosoftSignInResult
{
    bool ok = false;
    CString refreshToken;
    CString userName; // from the access token's claims; may be empty
    CString message;  // the sentence shown afterwards (success or warning)
    CString error;    // when ok is false
};
MicrosoftSignInResult RunMicrosoftAccountSignIn(const CString& clientId, const CString& loginHint,
                                                const MailSignInHooks& hooks);
