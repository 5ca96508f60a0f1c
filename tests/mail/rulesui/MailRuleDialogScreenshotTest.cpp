/*
 * Renders the rule list dialog and the rule creation dialog to PNG files, once per look, from
 * rules built in memory. The only checks are that the output directory is named and that the
 * pictures could be written; judging them is left to the person.
 */
#include "mail/view/ui/MailRuleDialogs.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QListWidget>

#include <gtest/gtest.h>

namespace {

// Pictures of the two rule dialogs for a person to look at, in a light and
// a dark look. Run by hand under Xvfb with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST(MailRuleDialogScreenshotTest, DISABLED_RuleDialogsInLightAndDarkLooks)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    const std::vector<CString> folders{"Archive", "INBOX", "INBOX/Work Items", "Lists/Qt", "Receipts", "Sent"};
    std::vector<MailRulesAccountEntry> entries(2);
    entries[0].account.id = 1;
    entries[0].label = "Anna Berg";
    entries[0].folders = folders;
    MailRule rule;
    rule.conditions = {{CString("from"), CString("contains"), CString("newsletter@shop.example")}};
    rule.actions = {{MailRuleActionDelete, CString()}};
    // The same rule object is changed and copied in three times, so what is not reassigned carries
    // over: the third rule keeps its field, its operator and enabled = 1 from the second.
    rule.enabled = 0;
    entries[0].rules.push_back(rule);
    rule.enabled = 1;
    rule.conditions[0].value = "jonas@fischer.example";
    rule.actions = {{MailRuleActionMoveToFolder, CString("imap://anna@mail.example/INBOX/Work%20Items")}};
    entries[0].rules.push_back(rule);
    rule.conditions[0].value = "orders@print.example";
    rule.actions = {{MailRuleActionMarkFlagged, CString()}};
    entries[0].rules.push_back(rule);
    entries[1].account.id = 2;
    entries[1].label = "a.berg@company.example";

    for (const auto& [name, theme] :
         std::vector<std::pair<QString, int>>{{QStringLiteral("light"), 0}, {QStringLiteral("dark"), 26}}) {
        // The look is switched before either dialog exists, so both are built under it.
        ApplyApplicationLookTheme(theme);
        CMailRulesDialog rules(entries, 1);
        rules.show();
        rules.findChild<QListWidget*>(QStringLiteral("MailRulesList"))->setCurrentRow(1);
        // The wait runs the event loop, which lets the dialog lay out and paint before it is
        // grabbed.
        QTest::qWait(300);
        // Saving does not create directories, so the output directory must already exist.
        EXPECT_TRUE(rules.grab().save(QDir(out).filePath(QStringLiteral("rules-%1.png").arg(name))));
        CMailRuleActionDialog create(folders);
        create.show();
        QTest::qWait(300);
        EXPECT_TRUE(create.grab().save(QDir(out).filePath(QStringLiteral("create-rule-%1.png").arg(name))));
    }
    // The look outlives the loop, so it is put back to the light value for later tests in the same
    // process.
    ApplyApplicationLookTheme(0);
}

} // namespace
