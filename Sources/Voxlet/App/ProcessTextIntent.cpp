/*
 * Takes the text from the parameter or, without one, from the clipboard, logs its length and sends
 * it to the session as an explicit read request. Both clients are resolved on each run, and an
 * empty text or an unwired session ends the run with a log line alone.
 */
#include "Voxlet/App/ProcessTextIntent.hpp"

#include "Voxlet/Logic/Composable/DependencyValues.hpp"
#include "Voxlet/Logic/Dependencies/VLogClient.hpp"
#include "Voxlet/Logic/Session/AppSessionClient.hpp"
#include "Voxlet/Logic/Session/SessionRequestChecks.hpp"

#include <QString>
#include <QTextBoundaryFinder>

namespace voxlet::app {

std::size_t ProcessTextIntent::characterCount(const std::string& text) {
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    // The finder starts at position 0, so each boundary it reaches closes one cluster: an "e"
    // followed by a combining accent counts 1, an empty text 0.
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

void ProcessTextIntent::perform(const std::function<std::optional<std::string>()>& clipboardText) const {
    const auto vlog = dependency<VLogClient>();
    const auto session = dependency<AppSessionClient>();

    std::string value;
    // A present but empty parameter does not fall back to the clipboard; it ends at the empty
    // check below.
    if (text) {
        value = *text;
    } else if (clipboardText) {
        value = clipboardText().value_or(std::string());
    }
    if (value.empty()) {
        vlog.debug("ProcessTextIntent: No text provided or found in clipboard.");
        return;
    }
    // A text over the reading's bound is refused by the session before any
    // work on its characters; counting its graphemes for this line would
    // hold the main thread for a second and more.
    if (value.size() > SessionRequestChecks::maximumReadingBytes) {
        vlog.debug("ProcessTextIntent: Invoked. Text length: " + std::to_string(value.size()) +
                   " bytes, over the reading's bound");
    } else {
        vlog.debug("ProcessTextIntent: Invoked. Text length: " + std::to_string(characterCount(value)));
    }
    if (session.isWired) {
        // The text is moved away here, so its length has to be logged before.
        session.send(AppSessionFeature::view(AppSessionFeature::View::ReadExplicitTextTriggered{std::move(value)}));
        return;
    }
    vlog.warning("ProcessTextIntent: appSessionClient is not wired; no-op. Ensure prepareRuntimeDependencies installs "
                 "AppSessionClient.wireLive.");
}

} // namespace voxlet::app
