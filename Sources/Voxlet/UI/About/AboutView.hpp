#pragma once

#include "Voxlet/Logic/Composable/Store.hpp"
#include "Voxlet/Logic/Composable/StoreTask.hpp"
#include "Voxlet/Logic/About/AboutFeature.hpp"

#include "Concurrency/Subscription.hpp"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QTabWidget;

namespace voxlet::app {

class LegalDocumentView;

// The About window's content: the program's icon, name, version and build
// over a hairline, then the licence, the notices and the acknowledgements,
// one tab each. Each appearance reads the documents again; going away
// cancels a read still running.
class AboutView final : public QWidget {
public:
    using AboutStore = Store<AboutFeature::State, AboutFeature::Action>;

    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 500;
    static constexpr int iconSide = 64;
    static constexpr const char* title = "About Voxlet";

    // What the header shows: the program's version and build, and whether
    // the resources hold the program's icon.
    struct Header {
        QString version;
        QString buildNumber;
        bool hasAppIcon = true;
        int year = 0;
    };
    // This program's values (the current year).
    static Header currentHeader();

    explicit AboutView(AboutStore store, QWidget* parent = nullptr);
    AboutView(AboutStore store, Header header, QWidget* parent = nullptr);

    QLabel* iconView() const { return icon_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* noticeLabel() const { return notice_; }
    QTabWidget* tabs() const { return tabs_; }
    // The document shown in tab `tag` now.
    LegalDocumentView* document(int tag) const;
    // Whether the header shows the fallback symbol in place of the icon.
    bool showsFallbackIcon() const { return showsFallback_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fillDocuments(const AboutFeature::State& state);

    AboutStore store_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* notice_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    bool showsFallback_ = false;
    std::optional<StoreTask> loading_;
    AboutFeature::State shown_;
    concurrency::Subscription subscription_;
};

} // namespace voxlet::app
