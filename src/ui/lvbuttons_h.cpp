/*
 * Draws a push button by hand and turns mouse events into two signals. A press is reported at
 * once, and a click only when a left press is released over the button. The pressed and hover
 * flags link the mouse handlers to the painting, so each handler that changes one also asks for a
 * repaint.
 */
#include "ui/lvbuttons_h.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

lvButtons_H::lvButtons_H(QWidget *parent, int index) : QWidget(parent), m_index(index)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void lvButtons_H::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

void lvButtons_H::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void lvButtons_H::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel outline on pixel centres; on the edges, antialiasing
    // would smear it over two rows.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = isEnabled();

    QLinearGradient face(r.topLeft(), r.bottomLeft());
    if (!enabled) {
        face.setColorAt(0, QColor(236, 236, 236));
        face.setColorAt(1, QColor(214, 214, 214));
    } else if (m_pressed) {
        face.setColorAt(0, QColor(176, 186, 222));
        face.setColorAt(1, QColor(214, 220, 244));
    } else {
        face.setColorAt(0, m_hover ? QColor(255, 255, 255) : QColor(248, 248, 252));
        face.setColorAt(1, m_hover ? QColor(206, 214, 246) : QColor(196, 200, 226));
    }
    QPainterPath shape;
    shape.addRoundedRect(r, 4, 4);
    p.fillPath(shape, face);
    p.setPen(enabled ? QColor(70, 76, 130) : QColor(168, 168, 168));
    p.drawPath(shape);

    const QPoint shift = m_pressed ? QPoint(1, 1) : QPoint(0, 0);
    if (!m_caption.isEmpty()) {
        p.setPen(enabled ? QColor(20, 24, 70) : QColor(150, 150, 150));
        p.drawText(rect().translated(shift), Qt::AlignCenter, m_caption);
    } else if (!m_icon.isNull()) {
        // A 29 x 29 button gets a 20-pixel icon; one 15 high gets 9, keeping 3 pixels free on each
        // side.
        const int side = qMin(20, qMin(width(), height()) - 6);
        const QRect ir(QPoint((width() - side) / 2, (height() - side) / 2) + shift, QSize(side, side));
        m_icon.paint(&p, ir, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    }
}

void lvButtons_H::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled())
        return;
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    const QPoint pos = event->position().toPoint();
    // Emitted last, since a directly connected slot runs inside this call and may take long, as
    // the convert command does.
    emit MouseDown(m_index, static_cast<int>(event->button()),
                   static_cast<int>(event->modifiers() & Qt::KeyboardModifierMask), pos.x(), pos.y());
}

void lvButtons_H::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    update();
    // The press handler may have disabled or hidden the button meanwhile.
    if (isEnabled() && isVisible() && rect().contains(event->position().toPoint()))
        emit Click(m_index);
}

void lvButtons_H::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void lvButtons_H::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void lvButtons_H::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A button disabled while held down would otherwise stay drawn as pressed once enabled
        // again; clearing the flag also keeps a late release from counting as a click.
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}
