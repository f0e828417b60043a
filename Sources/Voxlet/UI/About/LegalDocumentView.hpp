#pragma once

#include <QScrollArea>
#include <QString>

#include <optional>

class QLabel;

namespace voxlet::app {

// One legal document of the About window, scrolling on the text background
// in a rounded, hairline-bordered panel: the message under a warning sign
// when the document could not be read, else its text (inline Markdown
// rendered, or plain monospaced text), selectable.
class LegalDocumentView final : public QScrollArea {
public:
    LegalDocumentView(const QString& content, const std::optional<QString>& errorMessage, bool isMonospaced,
                      QWidget* parent = nullptr);

    // The document's text, or the message; null for the other.
    QLabel* contentLabel() const { return content_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* warningIcon() const { return warning_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* content_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* warning_ = nullptr;
};

} // namespace voxlet::app
