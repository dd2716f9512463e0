/*
 * Builds fonts from ordered family lists and shrinks a control's font until its caption fits the
 * width its style leaves for text.
 */
#include "shared/ui/Fonts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>

namespace brovik {

namespace {

QFont Make(const QStringList& families, int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

QFont DisplayFont(int pixelSize, bool bold) {
    return Make(
        {QStringLiteral("Andy"), QStringLiteral("Comic Neue"), QStringLiteral("DejaVu Sans")},
        pixelSize, bold);
}

QFont TextFont(int pixelSize, bool bold) {
    return Make({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}, pixelSize, bold);
}

int TextRoom(const QWidget* control) {
    // The checkbox test comes first: a QCheckBox is also a QAbstractButton and would otherwise be
    // measured by the push-button contents rectangle.
    if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width() - 2;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()
                   ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                   .width() -
               4;
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        return label->contentsRect().width() - 2 * label->margin() - 2;
    }
    // Any other widget offers its whole width.
    return control->width();
}

void FitFont(QWidget* control, const QString& text) {
    QFont font = control->font();
    const int room = TextRoom(control);
    // A font set in points reads a pixel size of -1, so the size actually used is taken from
    // QFontInfo.
    int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // Shrinks one pixel at a time: at 14 px, text that fits only at 11 px stops the loop at 11;
    // text that never fits stops it at 6.
    while (size > 6 && QFontMetrics(font).horizontalAdvance(text) > room) {
        font.setPixelSize(--size);
    }
    // A caption that fits at once leaves the control's font untouched.
    if (font != control->font()) {
        control->setFont(font);
    }
}

} // namespace brovik
