#include "sim/core/ConsoleCapture.h"

#include <QLoggingCategory>
#include <QString>

namespace brovik::sim {

namespace {
ConsoleCapture* current = nullptr;

// While a capture drops the programs' lines, their categories are off, so
// that no line is even built.
QLoggingCategory::CategoryFilter quietPrevious = nullptr;

void QuietFilter(QLoggingCategory* category) {
    if (quietPrevious) {
        quietPrevious(category);
    }
    if (qstrncmp(category->categoryName(), "brovik", 6) == 0 && current && !current->writes()) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtWarningMsg, false);
    }
}
} // namespace

ConsoleCapture::ConsoleCapture(const Clock& clock, Sink sink)
    : clock_(clock), sink_(std::move(sink)), outer_(current) {
    current = this;
    previous_ = qInstallMessageHandler(&ConsoleCapture::Handle);
    // The categories as this capture wants them.
    if (outer_) {
        previous_ = outer_->previous_; // not the outer capture's handler again
        QLoggingCategory::installFilter(&QuietFilter);
    } else {
        quietPrevious = QLoggingCategory::installFilter(&QuietFilter);
    }
}

ConsoleCapture::~ConsoleCapture() {
    // Inside another capture the handler stays: the outer one takes over.
    current = outer_;
    if (!outer_) {
        qInstallMessageHandler(previous_);
        QLoggingCategory::installFilter(quietPrevious);
        quietPrevious = nullptr;
    } else {
        QLoggingCategory::installFilter(&QuietFilter); // as the outer one wants them
    }
}

QByteArray ConsoleCapture::FormatTime(qint64 ms) {
    const QByteArray text =
        QByteArray::number(ms / 1000) + '.' + QByteArray::number(ms % 1000).rightJustified(3, '0');
    return text.rightJustified(9, ' ');
}

void ConsoleCapture::Handle(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    ConsoleCapture* capture = current;
    const bool ours = context.category && qstrncmp(context.category, "brovik", 6) == 0;
    if (!capture || !ours) {
        if (capture && capture->previous_) {
            capture->previous_(type, context, text);
        }
        return;
    }
    if (!capture->sink_) {
        return;
    }
    QByteArray line = FormatTime(capture->clock_.now());
    line += ' ';
    line += context.category;
    line += ": ";
    line += text.toUtf8();
    line += '\n';
    capture->sink_(line);
}

} // namespace brovik::sim
