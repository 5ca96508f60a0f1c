#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <vector>

class CCommandRouter;
class QAbstractButton;
class QLabel;

// The right-hand area of a ribbon application menu: a heading over a stack
// of full-width buttons, each element 8 pixels taller than it needs. A key
// typed while the menu is open clicks the first enabled button whose "&"
// mnemonic matches.
class CMainButtonsGroup : public QWidget
{
    Q_OBJECT

public:
    explicit CMainButtonsGroup(const QString& text = QString(), QWidget* parent = nullptr);

    // Buttons issue their command through the router when one is set,
    // and take their enabled state from it.
    void SetRouter(CCommandRouter* router) { m_router = router; }
    QAbstractButton* AddButton(int id, const QString& label, const QIcon& smallImage = {});

    QString Text() const { return m_text; }
    // Element 0 is the heading label; the buttons follow in order.
    int ElementCount() const { return static_cast<int>(m_elements.size()); }
    QWidget* Element(int index) const;

    // height = 4 + sum(element height + 8); width = 300 at 96 dpi, scaled.
    QSize GetRegularSize() const;
    // Stacks the elements in the group's rectangle, from its top + 2.
    void OnAfterChangeRect();
    // The typed key (Qt key code: upper-case letters); true when a button
    // took it.
    bool OnProcessKey(int key);

    QSize sizeHint() const override { return GetRegularSize(); }
    QSize minimumSizeHint() const override { return GetRegularSize(); }

Q_SIGNALS:
    void CommandRequested(int id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static int ElementHeight(const QWidget* element);

    QString m_text;
    CCommandRouter* m_router = nullptr;
    std::vector<QWidget*> m_elements;
};
