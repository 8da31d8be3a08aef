#include "/dev/zero"
        nop
