#pragma once

#include "core/ApplicationDefaults.h"
#include "platform/ui/PropertySheet.h"

#include <QtGui/QColor>

#include <array>
#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;

// The preview of one category: "Sample email" in the text colour on the fill
// colour, framed in dark grey.
class CMailCategorySample : public QWidget
{
    Q_OBJECT

public:
    explicit CMailCategorySample(QWidget* parent = nullptr);
    void SetColors(const QColor& fill, const QColor& text);
    QColor Fill() const { return m_fill; }
    QColor TextColor() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_text = Qt::black;
};

// "Mail Categories": the names, sender domains and colours of the six mail
// categories. The page edits copies; OK writes them to the application
// defaults and saves them, Cancel drops them.
class CMailCategoriesPage : public CPropertyPage
{
    Q_OBJECT

public:
    // defaults: null means the program's own settings.
    explicit CMailCategoriesPage(QWidget* parent = nullptr, CApplicationDefaults* defaults = nullptr);

    void OnOK() override;

    // Picks a colour starting from the current one; an invalid colour means
    // the user cancelled. Tests replace it.
    std::function<QColor(const QColor& current, QWidget* parent)> chooseColor;

    // Converts between the stored 0x00BBGGRR form and QColor.
    static QColor FromColorRef(std::uint32_t value);
    static std::uint32_t ToColorRef(const QColor& color);

private:
    void PickColor(int row, bool fill);
    void UpdatePreview(int row);

    CApplicationDefaults* m_defaults;
    std::array<QLineEdit*, kMailCategoryCount> m_names{};
    std::array<QLineEdit*, kMailCategoryCount> m_domains{};
    std::array<QPushButton*, kMailCategoryCount> m_fillButtons{};
    std::array<QPushButton*, kMailCategoryCount> m_textButtons{};
    std::array<CMailCategorySample*, kMailCategoryCount> m_previews{};
    std::array<QColor, kMailCategoryCount> m_fill{};
    std::array<QColor, kMailCategoryCount> m_text{};
};
