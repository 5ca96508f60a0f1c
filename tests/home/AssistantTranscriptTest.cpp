/*
 * Checks the HTML made from the conversation: first the escaping of a single message, then the
 * whole page with its order of messages and the block shown while a request is running.
 */
#include "home/AssistantTranscript.h"

#include <gtest/gtest.h>

TEST(AssistantTranscriptText, EscapesMarkupAndTurnsLineEndsIntoBreaks)
{
    // The ampersand has to be replaced before the other characters, or "&lt;" would turn into
    // "&amp;lt;". A CR LF pair makes one break, not two, while a lone CR or LF makes one each.
    // U+FFFD becomes a bullet, and the apostrophe stays as it is.
    const struct
    {
        const wchar_t* text;
        const wchar_t* html;
    } rows[] = {
        {L"<script>alert(\"x\")</script>", L"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
        {L"a & b &amp; c", L"a &amp; b &amp;amp; c"},
        {L"one\r\ntwo\rthree\nfour", L"one<br>two<br>three<br>four"},
        {L"\r\n\r\n", L"<br><br>"},
        {L"\xFFFD item", L"\x2022 item"},
        {L"it's", L"it's"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatTranscriptText(CString(row.text)), CString(row.html)) << CString(row.text).ToStdString();
}

TEST(AssistantTranscriptPage, ShowsTheNewestMessageFirstUnderTheWorkingBlock)
{
    const std::vector<AssistantMessage> history = {
        {false, CString(L"Hello")}, {true, CString(L"Q1")}, {false, CString(L"A1")}, {true, CString(L"Q2")}};
    // The history runs from oldest to newest and the page shows it reversed, so Q2 comes first and
    // the greeting last.
    const QString idle = BuildTranscriptHtml(history, false).q();
    // The 6 is the length of the body tag. Were the tag missing, indexOf would give -1 and the
    // head 5 characters, which the size check catches.
    const QString head = idle.left(idle.indexOf(QLatin1String("<body>")) + 6);
    EXPECT_EQ(head.size(), 741);
    EXPECT_TRUE(head.startsWith(QLatin1String("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>")));
    EXPECT_EQ(
        idle.mid(head.size()),
        QLatin1String("<div class=\"message user\"><div class=\"name\">You</div><div class=\"text\">Q2</div></div>"
                      "<div class=\"message tavmora\"><div class=\"name\">Ollama</div><div class=\"text\">A1"
                      "</div></div><div class=\"message user\"><div class=\"name\">You</div><div "
                      "class=\"text\">Q1</div></div><div class=\"message tavmora\"><div class=\"name\">Ollama"
                      "</div><div class=\"text\">Hello</div></div></body></html>"));

    const QString busy = BuildTranscriptHtml(history, true).q();
    // The working block is 150 characters long and comes before the first message.
    EXPECT_EQ(busy.mid(head.size()).left(150),
              QLatin1String("<div class=\"message working\"><div class=\"name\">Ollama</div><div class=\"text\"><span "
                            "class=\"pulse\">&#9679;</span> Working on your request...</div></div>"));
    // Below that block the messages and the page's end must match the idle page exactly.
    EXPECT_TRUE(busy.endsWith(idle.mid(head.size())));
}
