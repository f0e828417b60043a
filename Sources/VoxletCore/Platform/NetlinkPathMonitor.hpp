#pragma once

#include "VoxletCore/Export.hpp"

#include "VoxletCore/Platform/NetworkPathMonitoring.hpp"

#include <memory>

namespace voxlet {

// The network path from the kernel's routing table, read over rtnetlink: the
// path is satisfied while the main table holds a default route (IPv4 or
// IPv6), unsatisfied otherwise. Its reading loop runs as one job on the
// runtime's I/O executor, woken by route changes (and by cancel()); the
// handler runs on that job's thread. A socket that cannot be opened reports
// unsatisfied once and ends the loop.
class VOXLET_CORE_EXPORT NetlinkPathMonitor final : public NetworkPathMonitoring {
public:
    NetlinkPathMonitor();
    ~NetlinkPathMonitor() override; // cancels

    void setPathUpdateHandler(PathUpdateHandler handler) override;
    void start() override;
    void cancel() override;

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

} // namespace voxlet
