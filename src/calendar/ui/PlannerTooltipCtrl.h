#pragma once

#include "platform/ui/planner/PlannerWidget.h"

#include <QtWidgets/QFrame>

#include <memory>

class CAppointment;
class QLabel;

// The tip over a planner's appointment: the planner's title (times and
// subject), then the importance and the memo, and a 32 x 32 picture for a
// private appointment or a meeting. The calendar installs it as the
// planner's tooltip provider when the tooltip option is 2.
class CPlannerTooltipCtrl : public QFrame, public IPlannerToolTipProvider
{
    Q_OBJECT

public:
    enum class Icon { None, Private, Meeting };

    explicit CPlannerTooltipCtrl(QWidget* parent = nullptr);
    ~CPlannerTooltipCtrl() override;

    void ShowPlannerToolTip(CPlannerWidget& planner, const QPoint& globalPos, const CPlannerAppointment& appointment,
                            const QString& title) override;
    void HidePlannerToolTip() override;

    // The appointment the tip is about: remembered when it is a calendar
    // appointment, else none.
    void SetAppointment(const CPlannerAppointment* appointment);
    // The description is the text given, replaced by the appointment's
    // when there is one.
    void SetDescription(const QString& text);
    QString GetDescription() const { return m_description; }
    QString GetTitle() const { return m_title; }
    Icon GetIcon() const;
    // 32 x 32 with a picture, else empty.
    QSize GetIconSize() const;

    // "Low Importance" or "High Importance" and an empty line before the
    // memo, or "No description" for an empty memo.
    static QString DescriptionOf(const CAppointment& appointment);
    static QPixmap IconPicture(Icon icon, qreal devicePixelRatio);

private:
    void Refresh();

    std::unique_ptr<CAppointment> m_appointment;
    QString m_title;
    QString m_description;
    QLabel* m_picture = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_text = nullptr;
};
