#pragma once

#include <QtWidgets/QFrame>

class QLabel;

// The one-line message bar under the ribbon. With no text it takes no room.
class CCaptionBar : public QFrame
{
    Q_OBJECT

public:
    explicit CCaptionBar(QWidget* parent = nullptr);

    void SetText(const QString& text, Qt::Alignment alignment = Qt::AlignRight);
    QString Text() const;
    Qt::Alignment TextAlignment() const;

private:
    QLabel* m_label = nullptr;
};
