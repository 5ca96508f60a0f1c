#pragma once

#include "platform/CString.h"

#include <QtGui/QColor>

#include <cstdint>
#include <functional>

// The free functions that turn a stored message body into the document the
// mail preview shows: repair of mis-decoded text, plain text to HTML with
// links, colours that keep mail readable on the configured background, and
// remote pictures blocked behind a notice bar. They hold no state.

// Colours of a shown message.
struct PreviewColors
{
    QColor background;
    QColor text;
    QColor link;
    // The desktop's high-contrast colours: nothing of the mail's own
    // backgrounds may stay under them.
    bool highContrast = false;

    friend bool operator==(const PreviewColors&, const PreviewColors&) = default;
};

// The configured mail colours (links #005a9e) or, while the desktop asks
// for high contrast, the palette's window, window-text and link colours.
PreviewColors GetPreviewColors();
// High contrast is on when the desktop's theme is a high-contrast one
// (GTK_THEME naming "HighContrast", as GNOME's accessibility switch sets it).
bool IsHighContrastActive();

CString BuildPreviewDocument(const CString& text, bool isHtml);
CString BuildPreviewDocument(const CString& text, bool isHtml, const PreviewColors& colors);
CString ApplyPreviewColors(const CString& html);
CString ApplyPreviewColors(const CString& html, const PreviewColors& colors);
CString WrapHtmlDocument(const CString& html);
// 0x00BBGGRR -> "#rrggbb".
CString ColorToHtmlHex(std::uint32_t colorref);
CString ColorToHtmlHex(const QColor& color);

// Replaces every remote picture (img src and srcset, CSS url(), poster) by
// nothing that loads; blocked counts the pictures replaced. The notice that
// offers the download is the web view's own bar (ShowPicturesBanner), which
// the shown mail cannot reach.
CString BlockRemotePictures(const CString& html, int& blocked);
// The value of an attribute in one tag ("" when the attribute is absent or
// has no value); its position and length in the tag when found.
bool FindHtmlAttributeValue(const CString& tag, const CString& name, CString& value, int* valueStart = nullptr,
                            int* valueLength = nullptr);
bool IsRemotePictureUrl(const CString& value);

// Whether an HTML body chooses colours or backgrounds itself (a style, a
// bgcolor, color or background attribute). A body that merely mentions
// "color:" counts too: it then keeps the configured colours.
bool SetsOwnPreviewColors(const CString& html);

CString EscapeHtmlText(const CString& text);
CString LinkifyText(const CString& escaped);
bool StartsWithLinkPrefix(const CString& text, int position);
bool IsLinkTerminator(QChar c);
bool LooksLikeHtml(const CString& text);

CString CleanMailBodyText(const CString& text);
bool IsWordCharacter(QChar c);

// The picture cache's part in a preview: pictures it already holds become
// data: URIs before the rest is blocked. Until a cache is wired in nothing
// is fetched and nothing is rewritten.
struct PreviewPictureSource
{
    // (html, rewritten html out) -> pictures embedded from the cache.
    std::function<int(const CString& html, CString& rewritten)> rewriteCachedRemoteImages;
};

// The document the preview hands to its web view: BuildPreviewDocument,
// then the cached pictures, then BlockRemotePictures.
CString BuildBlockedPreviewDocument(const CString& text, bool isHtml, int& blocked,
                                    const PreviewPictureSource& pictures = {});
CString BuildBlockedPreviewDocument(const CString& text, bool isHtml, int& blocked,
                                    const PreviewPictureSource& pictures, const PreviewColors& colors);
