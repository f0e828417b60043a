#pragma once

// libsndfile over the core's file handles, so audio files are read and
// written through FileManagerProviding like every other file.

#include "VoxletCore/Platform/FileManagerProviding.hpp"

#include <sndfile.h>

#include <cstdio>
#include <exception>

namespace voxlet::detail {

// libsndfile's virtual I/O over one FileHandle. libsndfile is C, so nothing
// may be thrown through it: the first failure of the handle is kept and
// rethrown, unchanged, once libsndfile has returned.
struct SndfileHandleIO {
    FileHandle& handle;
    std::exception_ptr failure;

    template <typename F>
    sf_count_t guarded(F&& body) {
        if (failure) return -1;
        try {
            return body();
        } catch (...) {
            failure = std::current_exception();
            return -1;
        }
    }

    static SndfileHandleIO& of(void* user) { return *static_cast<SndfileHandleIO*>(user); }

    static sf_count_t length(void* user) {
        auto& io = of(user);
        return io.guarded([&] { return static_cast<sf_count_t>(io.handle.size()); });
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto& io = of(user);
        return io.guarded([&] {
            std::int64_t base = 0;
            if (whence == SEEK_CUR) base = io.handle.offset();
            if (whence == SEEK_END) base = io.handle.size();
            io.handle.seek(base + offset);
            return static_cast<sf_count_t>(io.handle.offset());
        });
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* user) {
        auto& io = of(user);
        const auto got = io.guarded(
            [&] { return static_cast<sf_count_t>(io.handle.read(buffer, static_cast<std::size_t>(count))); });
        return got < 0 ? 0 : got;
    }
    static sf_count_t write(const void* data, sf_count_t count, void* user) {
        auto& io = of(user);
        const auto put = io.guarded([&] {
            io.handle.write(data, static_cast<std::size_t>(count));
            return count;
        });
        return put < 0 ? 0 : put;
    }
    static sf_count_t tell(void* user) {
        auto& io = of(user);
        return io.guarded([&] { return static_cast<sf_count_t>(io.handle.offset()); });
    }

    static SF_VIRTUAL_IO callbacks() { return SF_VIRTUAL_IO{&length, &seek, &read, &write, &tell}; }
};


} // namespace voxlet::detail
