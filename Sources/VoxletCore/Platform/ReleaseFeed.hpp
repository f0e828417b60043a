#pragma once

#include "VoxletCore/Export.hpp"

#include "Base/Error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// One release announced by a release feed.
struct VOXLET_CORE_EXPORT ReleaseFeedItem {
    std::string version;                       // dotted numbers, compared part by part
    std::optional<std::string> displayVersion; // what a user is shown, when the feed has it
    std::string title;
    std::optional<std::string> link;           // the release's web page

    bool operator==(const ReleaseFeedItem&) const = default;
};

// A feed that cannot be read.
class VOXLET_CORE_EXPORT ReleaseFeedError : public Error {
public:
    explicit ReleaseFeedError(std::string description) : Error("ReleaseFeed", 1, std::move(description)) {}
};

// An appcast-style release feed: an RSS 2.0 document whose channel holds one
// item per release:
//
//   <rss version="2.0"><channel>
//     <item>
//       <title>Voxlet 0.2.0</title>
//       <link>https://…/releases/0.2.0</link>
//       <version>0.2.0</version>
//       <shortVersionString>0.2</shortVersionString>
//     </item>
//   </channel></rss>
//
// Element and attribute names are matched without their namespace prefix;
// the version may also be the "version" attribute of the item's <enclosure>.
// Items without a readable version are skipped.
class VOXLET_CORE_EXPORT ReleaseFeed {
public:
    // Throws ReleaseFeedError when the text is not such a document.
    static ReleaseFeed parse(std::string_view xml);

    const std::vector<ReleaseFeedItem>& items() const noexcept { return items_; }

    // The item with the highest version above the given one, or none.
    std::optional<ReleaseFeedItem> newestNewerThan(std::string_view currentVersion) const;

    // Negative, zero or positive as a is older than, equal to or newer than b.
    // Missing parts count as 0 ("1.2" equals "1.2.0"). None when either is not
    // a dotted list of numbers.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);

private:
    std::vector<ReleaseFeedItem> items_;
};

} // namespace voxlet
