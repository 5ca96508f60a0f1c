/*
 * Drives the compose window's commands for business cards, the address book, the calendar and
 * signatures, and checks what each leaves in the mail: attachments, address fields, body text, the
 * dirty flag and drafts. The fixture stores an account and opens a window for every test. A
 * command that opens a modal dialog does not return until the dialog closes, so each test first
 * calls WhenShown to queue what shall happen in the dialog, then executes the command, and checks
 * the window afterwards.
 */
#include "core/AppFolders.h"
#include "core/ui/EditFrameView.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MailQueue.h"
#include "mail/window/BusinessCardFormat.h"
#include "mail/window/BusinessCardStore.h"
#include "mail/window/DatePicker.h"
#include "mail/window/SignatureContent.h"
#include "mail/window/SignatureStore.h"
#include "mail/window/ui/BusinessCardDialog.h"
#include "mail/window/ui/DatePickerDialog.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mail/window/ui/RecipientPickerDialog.h"
#include "mail/window/ui/SignatureDialog.h"
#include "records/AddressBookStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Acts on the next modal dialog of the given type once it is shown.
template <typename Dialog> void WhenShown(std::function<void(Dialog&)> act)
{
    // Execute blocks in the dialog's own event loop, and timers still fire there, so this one
    // looks every 10 ms for the active modal window. A dialog of another type is passed over and
    // the timer keeps looking.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act]() {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so the action runs only once. The timer is deleted later and
            // not here, because it is still sending the signal and its connection holds the
            // running lambda.
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
}

// Stores the one signature "Work", the default.
void SaveDefaultSignature(const wchar_t* text, const wchar_t* html)
{
    MailSignature signature;
    signature.name = L"Work";
    // The same signature is stored in two forms, RTF made from the plain text and the HTML as
    // given, so callers must pass texts that match.
    signature.rtf = PlainTextToRtf(text);
    signature.html = html;
    signature.isDefault = true;
    CString error;
    ASSERT_TRUE(SaveSignature(signature, error)) << error.ToStdString();
}

// Gives each test a fresh compose window with a default account behind it. The account is saved
// first, so that the window finds it as its From account.
class ComposeCardsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_account.displayName = "Me";
        m_account.emailAddress = "me@example.test";
        m_account.incomingServer = "127.0.0.1";
        m_account.userName = "me";
        m_account.isDefault = true;
        CString error;
        ASSERT_TRUE(SaveMailAccount(m_account, error)) << error.ToStdString();
        m_frame = new CMailFrame(true, nullptr);
        ASSERT_TRUE(m_frame->CreateModeless(false));
        // Waits until the address suggestions are loaded, so that this work isn't still under way
        // when a test begins to change the fields.
        ASSERT_TRUE(WaitFor([this]() { return m_frame->GetComposeBar()->SuggestionsLoaded(); }, 10000));
    }
    // Runs even when SetUp stopped early. The pointer is null if the window was never made or is
    // already gone, and deleting null does nothing.
    void TearDown() override { delete m_frame.data(); }

    MailAccount m_account;
    QPointer<CMailFrame> m_frame;
};

// The dialog opens with the stored card, so accepting it at once is enough to attach it. The colon
// in "Work: Jane" can't be in a file name, which gives "Work_ Jane.vcf" for both the attachment's
// name and the file on disk.
TEST_F(ComposeCardsTest, BusinessCardIsAttachedAsVCard)
{
    CString error;
    BusinessCard card;
    card.displayName = L"Work: Jane";
    card.fullName = L"Jane Doe";
    card.company = L"Acme, Inc.; Labs";
    card.isDefault = true;
    ASSERT_TRUE(SaveBusinessCard(card, error));

    WhenShown<CMailBusinessCardDialog>([](CMailBusinessCardDialog& dialog) { dialog.accept(); });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_BUSINESS_CARD));
    const std::vector<MailAttachmentToSend>& attachments = m_frame->GetAttachmentsToSend();
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].contentType, CString(L"text/vcard"));
    EXPECT_EQ(attachments[0].fileName, CString(L"Work_ Jane.vcf"));
    EXPECT_EQ(attachments[0].path, GetDatabasesFolder() + L"business_cards/Work_ Jane.vcf");
    EXPECT_EQ(ReadFileBytes(attachments[0].path.q()), BuildBusinessCardVCard(card).ToUtf8());
    EXPECT_TRUE(m_frame->IsDirty());

    // Without any card there is nothing to attach.
    ASSERT_TRUE(DeleteBusinessCard(card.id, error));
    WhenShown<CMailBusinessCardDialog>([](CMailBusinessCardDialog& dialog) { dialog.accept(); });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_BUSINESS_CARD));
    // The one attachment is still the first one. The command counts as handled although it added
    // nothing, and the user gets a prompt.
    EXPECT_EQ(m_frame->GetAttachmentsToSend().size(), 1u);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Select or create a business card first."));
}

TEST_F(ComposeCardsTest, AddressBookFollowsTheFocusAndWritesTheFieldsBack)
{
    ContactRecord jane;
    // The comma in the name is the point: commas can separate addresses, so the name must be put
    // in quotes when it is written into a field.
    jane.display_name = L"Doe, Jane";
    jane.email = L"jane@example.com";
    CString error;
    ASSERT_TRUE(SaveContact(jane, error));
    m_frame->SetComposeFields(CString(L"bob@example.com"), CString(L""), CString(L""), CString(L"Plan"));
    // Filling the fields may count as a change, so the flag is cleared here and the later check
    // speaks only for what the dialog did.
    m_frame->SetDirty(false);
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_SHOW_BCC));
    m_frame->show();
    QApplication::setActiveWindow(m_frame);
    m_frame->GetComposeBar()->BccCombo()->lineEdit()->setFocus();
    QComboBox* bcc = m_frame->GetComposeBar()->BccCombo();
    // The picker takes its target from the field that has the focus, so the command must wait
    // until the focus has arrived. It may sit on the combo box or on the line edit inside it.
    ASSERT_TRUE(WaitFor([bcc]() {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == bcc || bcc->isAncestorOf(focus));
    }));

    // Noted inside the dialog and compared after the command has returned, when the dialog itself
    // may be gone.
    int target = 0;
    int source = 0;
    WhenShown<CMailAddressBookDialog>([&](CMailAddressBookDialog& dialog) {
        target = dialog.GetTargetField();
        source = dialog.GetSource();
        dialog.findChild<QComboBox*>(QStringLiteral("sourceBox"))->setCurrentIndex(1);
        dialog.Grid()->setCurrentItem(dialog.Grid()->topLevelItem(0));
        // The same person is added twice, first to the field the dialog aims at, which is Bcc,
        // then to To. Bcc was empty and holds just her; To already had bob, so she is joined on
        // with a semicolon.
        dialog.AddSelectedEntry(dialog.GetTargetField());
        dialog.AddSelectedEntry(CMailAddressBookDialog::ID_TO_FIELD);
        dialog.accept();
    });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_PICK_ADDRESS_BOOK));
    EXPECT_EQ(target, CMailAddressBookDialog::ID_BCC_FIELD);
    EXPECT_EQ(source, m_account.id); // the From account
    EXPECT_EQ(m_frame->GetComposeBcc(), CString(L"\"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(m_frame->GetComposeTo(), CString(L"bob@example.com; \"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(m_frame->GetComposeBar()->ToCombo()->currentText(),
              QStringLiteral("bob@example.com; \"Doe, Jane\" <jane@example.com>"));
    EXPECT_EQ(m_frame->GetComposeSubject(), CString(L"Plan"));
    EXPECT_TRUE(m_frame->IsDirty());

    // The To field, parsed for sending, holds the two people.
    m_frame->ReadComposeFields();
    std::vector<MailContact> parsed;
    ParseMailAddressList(m_frame->GetComposeTo(), parsed);
    // Two and not three: the comma within the quotes does not split the entry, and the quotes are
    // gone from the parsed name.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[1].displayName, CString(L"Doe, Jane"));
    EXPECT_EQ(parsed[1].emailAddress, CString(L"jane@example.com"));

    // Cancel changes nothing; the Cc command aims at Cc.
    WhenShown<CMailAddressBookDialog>([&](CMailAddressBookDialog& dialog) {
        target = dialog.GetTargetField();
        dialog.reject();
    });
    // Nothing here moves the focus to Cc; this command names its field itself.
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_PICK_CC));
    EXPECT_EQ(target, CMailAddressBookDialog::ID_CC_FIELD);
    EXPECT_EQ(m_frame->GetComposeTo(), CString(L"bob@example.com; \"Doe, Jane\" <jane@example.com>"));
}

} // namespace

// The ribbon's Calendar puts the picked date at the caret, Signature the
// chosen signature after everything in the body.
TEST_F(ComposeCardsTest, CalendarDateAndSignatureLandInTheBody)
{
    SaveDefaultSignature(L"Jane Doe, Acme", L"<div class=\"tavmora-signature\">Jane Doe, Acme</div>");

    // OK without a click: the first day of the month shown.
    const QDate today = QDate::currentDate();
    // The expected date is the first of the current month and not today: on 17 May the dialog
    // gives 1 May.
    const CString dateText = FormatPickerDate(QDate(today.year(), today.month(), 1));
    WhenShown<CMailCalendarDialog>([](CMailCalendarDialog& dialog) { dialog.accept(); });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_CALENDAR));
    WhenShown<CMailSignatureDialog>([](CMailSignatureDialog& dialog) { dialog.accept(); });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_SIGNATURE));
    // The window keeps the signature as the dialog built it from its editor.
    EXPECT_TRUE(m_frame->GetSignatureHtml().q().contains(QStringLiteral("tavmora-signature")));
    EXPECT_TRUE(m_frame->GetSignatureText().q().contains(QStringLiteral("Jane Doe, Acme")));
    EXPECT_TRUE(m_frame->IsDirty());

    QString body;
    if (m_frame->IsHtmlViewInUse()) {
        bool done = false;
        // The HTML view hands over its content through a callback, so the test waits for done
        // before it reads body. The plain text view can be read directly.
        m_frame->GetHtmlView()->GetHtml(m_frame, [&](bool, const CString& html) {
            body = html.q();
            done = true;
        });
        ASSERT_TRUE(WaitFor([&]() { return done; }));
        EXPECT_TRUE(body.contains(QStringLiteral("tavmora-signature"))) << body.toStdString();
    } else {
        body = m_frame->GetBodyView()->toPlainText();
    }
    const qsizetype date = body.indexOf(dateText.q());
    const qsizetype sign = body.indexOf(QStringLiteral("Jane Doe, Acme"));
    // indexOf gives -1 for a text that isn't there. The first check proves that the date is
    // present, and since the signature must come after it, the second also fails if the signature
    // is missing.
    EXPECT_GE(date, 0) << body.toStdString();
    EXPECT_GT(sign, date) << body.toStdString();
}

// A new mail opened without a body still gets a document its editor can
// take text into, and says when it is ready.
TEST_F(ComposeCardsTest, ANewMailWithoutABodyBecomesReady)
{
    // SetUp opened the window without giving it any body, and nothing is set here either, so the
    // document has to become ready by itself.
    ASSERT_TRUE(m_frame->IsHtmlViewInUse());
    EXPECT_TRUE(WaitFor([this]() { return m_frame->IsDocumentReady(); }, 20000));
}

// A window holding nothing but the signature it was given leaves no draft
// behind; a line typed besides it does.
TEST_F(ComposeCardsTest, SignatureAloneIsNoDraft)
{
    SaveDefaultSignature(L"Ann Example\nSales & Support",
                         L"<div class=\"tavmora-signature\">Ann Example<br>Sales &amp; Support</div>");
    WhenShown<CMailSignatureDialog>([](CMailSignatureDialog& dialog) { dialog.accept(); });
    ASSERT_TRUE(m_frame->GetCommandRouter()->Execute(ID_MAIL_SIGNATURE));
    // The exact text matters here, for the draft check has to tell the signature from anything
    // typed besides it.
    ASSERT_EQ(m_frame->GetSignatureText(), CString(L"Ann Example\nSales & Support"));

    const auto saveDraft = [this]() {
        // Empty until the callback comes, which keeps a save that reported false apart from one
        // that never reported. A timeout is marked as a failure and returned as false.
        std::optional<bool> saved;
        m_frame->SaveComposeDraft([&saved](bool ok) { saved = ok; });
        EXPECT_TRUE(WaitFor([&saved]() { return saved.has_value(); }, 10000));
        return saved.value_or(false);
    };
    // False is the right answer here: nothing was saved, so the window has no draft id and the
    // store stays empty.
    EXPECT_FALSE(saveDraft());
    EXPECT_EQ(m_frame->GetDraftId(), 0);
    CString error;
    std::vector<MailDraft> drafts;
    ASSERT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
    EXPECT_TRUE(drafts.empty());

    // The signature is already in the document, so the caret goes to the start and the line lands
    // before it, as in a real letter.
    if (m_frame->IsHtmlViewInUse())
        m_frame->GetHtmlView()->MoveCaretToStart();
    m_frame->InsertTextAtCaret(CString(L"Dear Bob,\n"));
    EXPECT_TRUE(saveDraft());
    ASSERT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
    ASSERT_EQ(drafts.size(), 1u);
    // The draft holds the whole body: once something is typed, the signature is saved along with
    // it.
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("Dear Bob,"))) << drafts[0].body.ToStdString();
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("tavmora-signature")));
}
