/*
 * Writes fonts and font pairs as readable text, in the form GoogleTest looks up for its failure
 * messages.
 */
#include "core/ui/RibbonListFontButton.h"

// Fields not printed, such as italic, still count in operator==.
void PrintTo(const CRibbonListFontButton::ItemFont& font, std::ostream* os)
{
    *os << "{height " << font.height << ", weight " << font.weight << ", charset " << font.charSet << ", face \""
        << font.faceName.q().toStdString() << "\"}";
}

void PrintTo(const CRibbonListFontButton::XItem& item, std::ostream* os)
{
    *os << "{\"" << item.m_strName.q().toStdString() << "\", heading ";
    PrintTo(item.m_lfHeading, os);
    *os << ", body ";
    PrintTo(item.m_lfBody, os);
    *os << ", height " << item.m_nHeight << "}";
}
