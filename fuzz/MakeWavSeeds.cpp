// Writes the reader test table's files into a folder, as the fuzz target's seed corpus. Sparse
// files and special files (FIFO, directory, device) are left out.
#include "WavCases.hpp"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_wav_seeds FOLDER\n");
        return 2;
    }
    int written = 0;
    for (const velmora::test::WavCase& c : velmora::test::wavCases())
    {
        if (c.kind != velmora::test::WavKind::File || c.sparseSize != 0)
            continue;
        std::string name = c.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        std::ofstream out(std::string(argv[1]) + "/" + name + ".wav", std::ios::binary);
        out << c.head;
        if (!out)
            return 1;
        ++written;
    }
    std::printf("%d seed files\n", written);
    return 0;
}
