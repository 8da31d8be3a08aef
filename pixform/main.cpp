// pixform: converts pictures to the Torva's .tgx and .gfx graphic files and back.
#include "pix_cli.hpp"

int main(int argc, char** argv) { return pix_main(argc, argv); }
