// zelk: macro cross-assembler for the Torva and its virtual CPUs.
#include "driver.hpp"

int main(int argc, char** argv) { return zelk_main(argc, argv); }
