// Every session target writes its seeds, the host tests' sessions, into the folder that
// VELMORA_FUZZ_WRITE_SEEDS names, and exits; otherwise it fuzzes as usual.
#include "HostValues.hpp"

#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* folder = std::getenv("VELMORA_FUZZ_WRITE_SEEDS");
    if (folder == nullptr)
        return 0;
    for (const auto& [name, bytes] : velmora::fuzz::sessionSeeds())
        std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << bytes.bytes();
    std::exit(0);
}
