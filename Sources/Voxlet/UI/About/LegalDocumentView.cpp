#include "Voxlet/UI/About/LegalDocumentView.hpp"

#include "Voxlet/UI/About/InlineMarkdown.hpp"

#include "Voxlet/UI/BundledIcon.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace voxlet::app {

namespace {
constexpr double cornerRadius = 6;
const QColor warningOrange(255, 149, 0);
} // namespace

LegalDocumentView::LegalDocumentView(const QString& content, const std::optional<QString>& errorMessage,
                                     bool isMonospaced, QWidget* parent)
    : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(16, 16, 16, 16);
    if (errorMessage) {
        auto* box = new QWidget(body);
        box->setMinimumHeight(200);
        auto* centred = new QVBoxLayout(box);
        centred->setSpacing(10);
        centred->addStretch(1);
        warning_ = new QLabel(box);
        warning_->setObjectName(QStringLiteral("about_document_warning"));
        warning_->setAlignment(Qt::AlignCenter);
        warning_->setPixmap(BundledIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QSize(34, 34),
                                                devicePixelRatioF(), warningOrange));
        warning_->setAccessibleName(QStringLiteral("Warning"));
        centred->addWidget(warning_);
        error_ = new QLabel(*errorMessage, box);
        error_->setObjectName(QStringLiteral("about_document_error"));
        error_->setTextFormat(Qt::PlainText);
        error_->setFont(PageFont::caption());
        error_->setAlignment(Qt::AlignCenter);
        error_->setWordWrap(true);
        useSecondaryText(*error_);
        centred->addWidget(error_);
        centred->addStretch(1);
        stack->addWidget(box);
    } else {
        content_ = new QLabel(body);
        content_->setObjectName(QStringLiteral("about_document_text"));
        if (isMonospaced) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(PageFont::caption().pixelSize());
            content_->setFont(mono);
            content_->setTextFormat(Qt::PlainText);
        } else {
            content_->setFont(PageFont::body());
            // Each line stays a line: a document's lines (a NOTICE's entries)
            // are not paragraphs to be run together.
            content_->setTextFormat(Qt::RichText);
            content_->setOpenExternalLinks(true);
        }
        content_->setText(isMonospaced ? content : inlineMarkdownHtml(content));
        content_->setWordWrap(true);
        content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        content_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                          Qt::LinksAccessibleByMouse);
        stack->addWidget(content_);
        stack->addStretch(1);
    }
    setWidget(body);
}

void LegalDocumentView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        panel.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(panel, palette().color(QPalette::Base));
        painter.setPen(QPen(Color::primary(palette(), 0.15), 1));
        painter.drawPath(panel);
    }
    QScrollArea::paintEvent(event);
}

} // namespace voxlet::app
