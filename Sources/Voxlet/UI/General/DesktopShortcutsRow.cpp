#include "Voxlet/UI/General/DesktopShortcutsRow.hpp"

#include "Voxlet/Desktop/DesktopShortcuts.hpp"
#include "Voxlet/UI/SettingsWindow/PageStyle.hpp"

#include "VoxletCore/Foundation/Config.hpp"
#include "VoxletCore/Foundation/SessionGuidance.hpp"
#include "VoxletCore/Platform/MainBundle.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace voxlet::app {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

DesktopShortcutsRow* DesktopShortcutsRow::makeIfOffered(const Actions& actions, QWidget* parent) {
    if (!actions.offered || !actions.offered()) return nullptr;
    return new DesktopShortcutsRow(actions, parent);
}

DesktopShortcutsRow::Actions DesktopShortcutsRow::live(std::shared_ptr<Config> config) {
    Actions actions;
    actions.offered = [] { return DesktopShortcuts::offered(); };
    actions.write = [config] { return DesktopShortcuts::write(config->defaults(), MainBundle::executablePath()); };
    return actions;
}

DesktopShortcutsRow::DesktopShortcutsRow(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    namespace W = SessionGuidance::Wayland;
    setObjectName(QStringLiteral("desktop_shortcuts_row"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 8, 10, 8);
    auto* note = new QLabel(qs(W::desktopShortcutsNote), this);
    note->setTextFormat(Qt::PlainText);
    note->setFont(PageFont::subheadline());
    note->setWordWrap(true);
    useSecondaryText(*note);
    line->addWidget(note, 1, Qt::AlignVCenter);
    button_ = new QPushButton(qs(W::addDesktopShortcuts), this);
    button_->setObjectName(QStringLiteral("desktop_shortcuts_button"));
    connect(button_, &QPushButton::clicked, this, [this] {
        const bool done = actions_.write && actions_.write();
        button_->setText(qs(done ? W::desktopShortcutsAdded : W::addDesktopShortcuts));
    });
    line->addWidget(button_, 0, Qt::AlignVCenter);
}

} // namespace voxlet::app
