#pragma once

#include <QString>

namespace voxlet::app {

// Where the program's resources are: share/voxlet beside the bin folder of
// the running executable, in an installed prefix and in the build tree alike.
class ResourceLocator {
public:
    static QString resourcePath(const QString& relative);
};

} // namespace voxlet::app
