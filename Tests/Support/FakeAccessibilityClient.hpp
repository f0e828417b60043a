/*
 * Answers accessibility queries from state that a test scripts through the setters, and logs each
 * attribute read for later checks. An element carries its name behind its native pointer;
 * attribute results are found by that name, while the process id serves only to tell whether the
 * process has quit. One mutex guards all the scripted state and the log, so a test can change the
 * script while other threads query it.
 */
#pragma once

#include "VoxletCore/Platform/AccessibilityClientProviding.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace voxlet::test {

// A scripted accessibility service. Elements are named: the application
// element of process P is "app:P"; a test names other elements itself and
// hands them out as attribute values. A process that has quit makes every
// read of its elements fail with invalidElement.
class FakeAccessibilityClient : public AccessibilityClientProviding {
public:
    class RunningApplication : public RunningApplicationProviding {
    public:
        explicit RunningApplication(std::int32_t pid) : pid_(pid) {}
        std::int32_t processIdentifier() const override { return pid_; }

    private:
        std::int32_t pid_;
    };

    // The element named `name` of process `pid`.
    static AccessibilityElement element(std::int32_t pid, std::string name) {
        return AccessibilityElement{pid, std::make_shared<const std::string>(std::move(name))};
    }
    // The cast holds only for elements made by `element`, whose native pointer refers to a string;
    // a null pointer gives an empty name.
    static std::string nameOf(const AccessibilityElement& element) {
        return element.native ? *static_cast<const std::string*>(element.native.get()) : std::string();
    }

    void setTrusted(bool trusted) {
        std::lock_guard guard(mutex_);
        trusted_ = trusted;
    }
    void setFrontmost(std::optional<std::int32_t> pid) {
        std::lock_guard guard(mutex_);
        frontmost_ = pid;
    }
    // Replaces whatever was scripted for this pair, a failure from `failAttribute` included.
    void setAttribute(const std::string& elementName, const std::string& attribute, AccessibilityValue value) {
        std::lock_guard guard(mutex_);
        attributes_[{elementName, attribute}] = AccessibilityAttributeResult{AccessibilityStatus::success, std::move(value)};
    }
    void failAttribute(const std::string& elementName, const std::string& attribute, AccessibilityStatus status) {
        std::lock_guard guard(mutex_);
        attributes_[{elementName, attribute}] = AccessibilityAttributeResult{status, std::nullopt};
    }
    // Leaves the scripted attributes and the frontmost process as they are:
    // `getFrontmostApplication` still returns this process until `setFrontmost` changes it.
    void quit(std::int32_t pid) {
        std::lock_guard guard(mutex_);
        quit_.insert(pid);
    }
    // Attribute reads so far, as "element/attribute".
    std::vector<std::string> reads() const {
        std::lock_guard guard(mutex_);
        return reads_;
    }

    bool isProcessTrusted() override {
        std::lock_guard guard(mutex_);
        return trusted_;
    }
    std::shared_ptr<RunningApplicationProviding> getFrontmostApplication() override {
        std::lock_guard guard(mutex_);
        if (!frontmost_) return nullptr;
        // Each call makes a new object, so compare process identifiers, not pointers.
        return std::make_shared<RunningApplication>(*frontmost_);
    }
    AccessibilityElement createApplicationElement(std::int32_t pid) override {
        return element(pid, "app:" + std::to_string(pid));
    }
    AccessibilityAttributeResult copyAttributeValue(const AccessibilityElement& element,
                                                    std::string_view attribute) override {
        std::lock_guard guard(mutex_);
        const std::string name = nameOf(element);
        // Logged before the outcome is known, so failed reads count too: after `quit(7)`, reading
        // "X" of "app:7" adds "app:7/X" and returns invalidElement.
        reads_.push_back(name + "/" + std::string(attribute));
        // Checked before the lookup, so quitting overrides any scripted result.
        if (quit_.count(element.processIdentifier) != 0) return {AccessibilityStatus::invalidElement, std::nullopt};
        const auto found = attributes_.find({name, std::string(attribute)});
        if (found == attributes_.end()) return {AccessibilityStatus::noValue, std::nullopt};
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::optional<std::int32_t> frontmost_;
    // Keyed by element name and attribute without the process id, so equally named elements of two
    // processes share results.
    std::map<std::pair<std::string, std::string>, AccessibilityAttributeResult> attributes_;
    std::set<std::int32_t> quit_;
    std::vector<std::string> reads_;
};

} // namespace voxlet::test
