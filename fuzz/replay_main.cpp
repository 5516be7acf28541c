// Runs every file of the given corpus directories through a fuzz target once, so that ordinary
// builds check the seed inputs without libFuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_check.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        // Given an error code, the iterator's constructor yields an end iterator on failure
        // instead of throwing, so the body is skipped and the check after the loop reports the
        // directory.
        for (const auto& entry : fs::directory_iterator(argv[i], error)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        if (error) {
            std::fprintf(stderr, "cannot read corpus %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    // An empty corpus counts as a failure, so a run that tested nothing cannot pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus input given\n");
        return 2;
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
        // Printed before the call, so after a crash the last name on stderr is the input that
        // caused it.
        std::fprintf(stderr, "%s\n", path.filename().c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
