#pragma once

namespace voxlet::app {

// The process entry: answers --version; forwards --read-text TEXT and
// --process-text [TEXT] to the running instance over the session bus;
// otherwise removes the stored settings when "-ResetState" is given, runs
// the one-time migration and then the application until it ends, and stops
// the core's services last.
struct VoxletAppEntryPoint {
    static int main(int argc, char** argv);
};

} // namespace voxlet::app
