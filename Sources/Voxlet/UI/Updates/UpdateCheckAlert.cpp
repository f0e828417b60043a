#include "Voxlet/UI/Updates/UpdateCheckAlert.hpp"

#include <QMessageBox>

#include <type_traits>

namespace voxlet::app::UpdateCheckAlert {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
} // namespace

Content content(const UpdateCheckResult& result, const std::string& currentVersion) {
    return std::visit(
        [&](const auto& outcome) -> Content {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, UpdateAvailable>) {
                const auto& release = outcome.release;
                QString informative = QStringLiteral("You have version %1. Install the new version with your package manager.")
                                          .arg(q(currentVersion));
                if (release.link) informative += QStringLiteral("\n\n") + q(*release.link);
                return {QStringLiteral("A new version of Voxlet is available"),
                        QStringLiteral("Voxlet %1 is available.").arg(q(release.displayVersion.value_or(release.version))),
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
                        QStringLiteral("Voxlet could not check for updates."), q(outcome.error.description()), true};
            } else {
                return {QStringLiteral("Voxlet cannot check for updates now"),
                        QStringLiteral("Voxlet cannot check for updates now. Try again later."),
                        outcome.reason ? q(outcome.reason->description()) : QString(), true};
            }
        },
        result);
}

QMessageBox* show(const UpdateCheckResult& result, const std::string& currentVersion) {
    const auto shown = content(result, currentVersion);
    auto* box = new QMessageBox(shown.isWarning ? QMessageBox::Warning : QMessageBox::Information, shown.title,
                                shown.text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("updates_check_result"));
    box->setInformativeText(shown.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(shown.title);
    box->setAccessibleDescription(shown.text);
    box->open();
    return box;
}

} // namespace voxlet::app::UpdateCheckAlert
