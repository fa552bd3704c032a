#pragma once
// lvButtons_H: the owner-drawn push button of both windows. Shows an icon or
// a caption and a tool tip; a press with any mouse button emits MouseDown at
// once, a left press released over the button emits Click. A disabled button
// is drawn greyed and emits nothing.

#include <QIcon>
#include <QWidget>

class lvButtons_H : public QWidget {
    Q_OBJECT
public:
    // index is passed first with every event (control arrays); -1 for a lone button.
    explicit lvButtons_H(QWidget *parent = nullptr, int index = -1);

    void setIcon(const QIcon &icon);
    void setCaption(const QString &caption);
    QString caption() const { return m_caption; }
    int index() const { return m_index; }

signals:
    // button: the Qt::MouseButton; shift: Qt::KeyboardModifiers bits; x, y inside the button.
    void MouseDown(int index, int button, int shift, int x, int y);
    void Click(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int m_index;
    QIcon m_icon;
    QString m_caption;
    bool m_pressed = false;
    bool m_hover = false;
};
