#include "Voxlet/Logic/Dependencies/PersistedSetting.hpp"

#include "Base/UTF8.hpp"

#include <QList>
#include <QString>

namespace voxlet::app {

bool isSameSettingValue(bool a, bool b) { return a == b; }

bool isSameSettingValue(std::int64_t a, std::int64_t b) { return a == b; }

bool isSameSettingValue(std::uint64_t a, std::uint64_t b) { return a == b; }

bool isSameSettingValue(TranscriptionEngineType a, TranscriptionEngineType b) { return a == b; }

bool isSameSettingValue(double a, double b) { return a == b; }

namespace {

// Unicode's stream-safe limit: text never holds more combining marks in a
// row. Putting a longer run in canonical order takes time quadratic in its
// length, so text with one is compared by its bytes.
constexpr int longestCombiningRun = 30;

bool hasOverlongCombiningRun(const QString& text) {
    int run = 0;
    for (const char32_t scalar : text.toUcs4()) {
        run = QChar::combiningClass(scalar) == 0 ? 0 : run + 1;
        if (run > longestCombiningRun) return true;
    }
    return false;
}

} // namespace

bool isSameSettingValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // Bytes that are no text differ as bytes (decoding would make both U+FFFD).
    if (!isValidUTF8(a) || !isValidUTF8(b)) return false;
    const QString first = QString::fromStdString(a);
    const QString second = QString::fromStdString(b);
    if (hasOverlongCombiningRun(first) || hasOverlongCombiningRun(second)) return false;
    return first.normalized(QString::NormalizationForm_C) == second.normalized(QString::NormalizationForm_C);
}

} // namespace voxlet::app
