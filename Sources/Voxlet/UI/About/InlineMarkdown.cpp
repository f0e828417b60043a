#include "Voxlet/UI/About/InlineMarkdown.hpp"

#include <QStringList>

namespace voxlet::app {

namespace {

// One line's spans. Each kind of delimiter remembers when no closer is left
// on the line, so unmatched ones cost one search in all, not one each.
class LineRenderer {
public:
    explicit LineRenderer(const QString& line) : line_(line) {}

    QString render() {
        QString html;
        for (qsizetype at = 0; at < line_.size();) {
            if (!span(html, at)) html += escaped(QString(line_[at++]));
        }
        return html;
    }

private:
    enum Kind { code, strong, strongUnderscore, emphasis, emphasisUnderscore, link, linkEnd, kinds };

    static QString escaped(const QString& text) { return text.toHtmlEscaped(); }

    // The closer's place from `from`, or -1; -1 for good once one was missing.
    qsizetype closer(Kind kind, const QString& mark, qsizetype from) {
        if (exhausted_[kind]) return -1;
        const auto found = line_.indexOf(mark, from);
        if (found < 0) exhausted_[kind] = true;
        return found;
    }

    bool wrap(QString& html, qsizetype& at, Kind kind, const QString& mark, const char* tag) {
        if (!QStringView(line_).mid(at).startsWith(mark)) return false;
        const auto end = closer(kind, mark, at + mark.size() + 1);
        if (end < 0) return false;
        const auto inner = line_.mid(at + mark.size(), end - at - mark.size());
        html += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), escaped(inner));
        at = end + mark.size();
        return true;
    }

    bool linkSpan(QString& html, qsizetype& at) {
        if (line_[at] != QLatin1Char('[')) return false;
        const auto middle = closer(link, QStringLiteral("]("), at + 1);
        if (middle < 0) return false;
        const auto end = closer(linkEnd, QStringLiteral(")"), middle + 2);
        if (end < 0) return false;
        const auto text = line_.mid(at + 1, middle - at - 1);
        const auto address = line_.mid(middle + 2, end - middle - 2);
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(escaped(address), escaped(text));
        at = end + 1;
        return true;
    }

    bool span(QString& html, qsizetype& at) {
        return wrap(html, at, code, QStringLiteral("`"), "code") ||
               wrap(html, at, strong, QStringLiteral("**"), "b") ||
               wrap(html, at, strongUnderscore, QStringLiteral("__"), "b") ||
               wrap(html, at, emphasis, QStringLiteral("*"), "i") ||
               wrap(html, at, emphasisUnderscore, QStringLiteral("_"), "i") || linkSpan(html, at);
    }

    const QString& line_;
    bool exhausted_[kinds] = {};
};

} // namespace

QString inlineMarkdownHtml(const QString& text) {
    QStringList lines;
    for (const auto& line : text.split(QLatin1Char('\n'))) lines << LineRenderer(line).render();
    return lines.join(QStringLiteral("<br>"));
}

} // namespace voxlet::app
