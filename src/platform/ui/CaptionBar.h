#pragma once

#include <QtWidgets/QFrame>

class QLabel;

// The one-line message bar under the ribbon. With no text it takes no room.
// A text wider than the bar is shortened at its end with an ellipsis (its
// start says what the notice is about) and shown whole in the tooltip.
class CCaptionBar : public QFrame
{
    Q_OBJECT

public:
    explicit CCaptionBar(QWidget* parent = nullptr);

    void SetText(const QString& text, Qt::Alignment alignment = Qt::AlignRight);
    QString Text() const;
    Qt::Alignment TextAlignment() const;
    // The text as the bar shows it now.
    QString ShownText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FitText();

    QLabel* m_label = nullptr;
    QString m_text;
};
