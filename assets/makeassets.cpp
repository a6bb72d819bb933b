// Makes the files the program finds in its working folder: the maze mask "maze24.bmp" and the
// simulation scenes "image/1.bmp" to "image/7.bmp", drawn as assetdrawing.h draws them.
//
//   plindo_makeassets FOLDER
#include <cstdio>
#include <exception>

#include "assetdrawing.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        for (const std::filesystem::path& file : assetdrawing::writeAssets(argv[1]))
            std::printf("wrote %s\n", file.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
