#define BASE $1000
#define COUNT 3 + \
  1 ; continued
#define EMPTY
        org BASE
#if defined(BASE) && COUNT == 4
        lda #COUNT
#elif 1
        lda #2
#else
        lda #3
#endif
#ifdef NOPE
#ifndef ALSO
#error never
#endif
#else
        db 'C', "BASE", EMPTY 1
#endif
#undef EMPTY
#ifndef EMPTY
        nop ; COUNT
#endif
#warning done with COUNT
