#pragma once

#include "platform/CString.h"

#include <ostream>
#include <vector>

// The theme-font list of the message window: each item pairs a heading font
// with a body font under a display name.
class CRibbonListFontButton
{
public:
    // A font as the program stores it: the height in pixels (negative: the
    // character height), the weight (400 regular, 700 bold), the character
    // set (1 = the default) and the face name; the other fields are kept
    // for completeness and stay 0.
    struct ItemFont
    {
        int height = 0;
        int width = 0;
        int escapement = 0;
        int orientation = 0;
        int weight = 0;
        int italic = 0;
        int underline = 0;
        int strikeOut = 0;
        int charSet = 0;
        int outPrecision = 0;
        int clipPrecision = 0;
        int quality = 0;
        int pitchAndFamily = 0;
        CString faceName;

        bool operator==(const ItemFont&) const = default;
    };

    // One font pair.
    struct XItem
    {
        CString m_strName;
        ItemFont m_lfHeading{-14, 0, 0, 0, 700, 0, 0, 0, 1, 0, 0, 0, 0, CString()};
        ItemFont m_lfBody{-12, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0, CString()};
        int m_nHeight = 0;

        bool operator==(const XItem&) const = default;
    };

    using XItemArray = std::vector<XItem>;
};

void PrintTo(const CRibbonListFontButton::ItemFont& font, std::ostream* os);
void PrintTo(const CRibbonListFontButton::XItem& item, std::ostream* os);
