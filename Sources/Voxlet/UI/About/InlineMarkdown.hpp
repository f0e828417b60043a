#pragma once

#include <QString>

namespace voxlet::app {

// A document's text as rich text that keeps every line as its own line and
// renders inline Markdown only: `code`, **strong** (or __strong__), *emphasis*
// (or _emphasis_) and [links](address). Block syntax (headings, lists,
// rules) stays as written; everything else is escaped. A delimiter without
// its closer on the same line is kept as a character. Linear in the text.
QString inlineMarkdownHtml(const QString& text);

} // namespace voxlet::app
