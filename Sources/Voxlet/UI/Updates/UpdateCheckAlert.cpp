#include "Voxlet/UI/Updates/UpdateCheckAlert.hpp"

#include <QLabel>
#include <QMessageBox>

#include <type_traits>

namespace voxlet::app::UpdateCheckAlert {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A text from the feed (or about it) as one short line: whoever serves the
// feed decides its length, so only a bounded prefix is ever converted and laid
// out. Line breaks and runs of white space become one space; a text cut short
// ends in an ellipsis.
QString oneShortLine(const std::string& text, qsizetype limit) {
    // No character takes more than four bytes: this prefix holds the first
    // `limit + 1` characters, if there are that many.
    const std::size_t prefixBytes = static_cast<std::size_t>(limit + 1) * 4;
    const bool cutBytes = text.size() > prefixBytes;
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(cutBytes ? prefixBytes : text.size()))
                       .simplified();
    qsizetype end = 0;
    qsizetype characters = 0;
    while (end < line.size() && characters < limit) {
        end += (line.at(end).isHighSurrogate() && end + 1 < line.size()) ? 2 : 1;
        ++characters;
    }
    if (end == line.size() && !cutBytes) return line;
    line.truncate(end);
    return line + QChar(0x2026);
}

} // namespace

Content content(const UpdateCheckResult& result, const std::string& currentVersion) {
    return std::visit(
        [&](const auto& outcome) -> Content {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, UpdateAvailable>) {
                const auto& release = outcome.release;
                QString informative = QStringLiteral("You have version %1. Install the new version with your package manager.")
                                          .arg(q(currentVersion));
                if (release.link) informative += QStringLiteral("\n\n") + oneShortLine(*release.link, maximumLinkLength);
                return {QStringLiteral("A new version of Voxlet is available"),
                        QStringLiteral("Voxlet %1 is available.")
                            .arg(oneShortLine(release.displayVersion ? *release.displayVersion : release.version,
                                              maximumVersionLength)),
                        informative};
            } else if constexpr (std::is_same_v<T, UpToDate>) {
                return {QStringLiteral("Voxlet is up to date"),
                        QStringLiteral("Voxlet %1 is the newest version.").arg(q(currentVersion)), QString()};
            } else if constexpr (std::is_same_v<T, NoReleaseFeed>) {
                return {QStringLiteral("No release feed is set"),
                        QStringLiteral("Voxlet cannot look for new versions because no release feed is set."),
                        QStringLiteral("Your package manager keeps Voxlet up to date."), true};
            } else if constexpr (std::is_same_v<T, UpdateCheckFailed>) {
                return {QStringLiteral("Update check failed"),
                        QStringLiteral("Voxlet could not check for updates."),
                        oneShortLine(outcome.error.description(), maximumReasonLength), true};
            } else {
                return {QStringLiteral("Voxlet cannot check for updates now"),
                        QStringLiteral("Voxlet cannot check for updates now. Try again later."),
                        outcome.reason ? oneShortLine(outcome.reason->description(), maximumReasonLength) : QString(),
                        true};
            }
        },
        result);
}

QMessageBox* show(const UpdateCheckResult& result, const std::string& currentVersion) {
    const auto shown = content(result, currentVersion);
    auto* box = new QMessageBox(shown.isWarning ? QMessageBox::Warning : QMessageBox::Information, shown.title,
                                shown.text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("updates_check_result"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(shown.informativeText);
    // Nothing in this window is markup: no heading, image or link a feed
    // could slip into it (the informative label would guess rich text).
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(shown.title);
    box->setAccessibleDescription(shown.text);
    box->open();
    return box;
}

} // namespace voxlet::app::UpdateCheckAlert
