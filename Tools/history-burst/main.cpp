/*
 * Saves transcription records one after another to the database named on the command line and
 * prints the id of each once its save has returned. A reader of the output can so tell which saves
 * were finished when the process stopped. The loop has no end of its own and runs until a write
 * falls short or the process is ended.
 */
#include "VoxletCore/Foundation/DatabaseManager.hpp"

#include "Concurrency/TaskHandle.hpp"
#include "Concurrency/ThreadPoolExecutor.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace voxlet;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: history-burst DATABASE\n");
        return 2;
    }
    DatabaseManager manager(argv[1]);
    TranscriptionMetadata metadata;
    metadata.engine = "parakeet";
    metadata.audioDuration = 4.5;
    for (long i = 0;; ++i) {
        TranscriptionRecord record(UUID::random(), "burst record number " + std::to_string(i) + " with some words",
                                   std::string("Burst record number ") + std::to_string(i) + ".",
                                   std::chrono::system_clock::now(), metadata);
        // Waiting here keeps saves from overlapping, so ids come out in the order of saving.
        concurrency::spawn(concurrency::backgroundExecutor(), manager.save(record)).get();
        // Written straight to the descriptor: once the line is out, the save
        // has returned.
        std::string line = record.id.uuidString() + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}
