/* A pow for LD_PRELOAD that compares the C library's with the correctly
   rounded one (MPFR), for tools/double-pow.sh. VELQUOR_POW_LOG=FILE appends
   one line per call to FILE: the base, the exponent, the C library's result
   and the correctly rounded one, in hexadecimal. VELQUOR_POW=mpfr returns
   the correctly rounded result; otherwise the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double correctly_rounded(double x, double y) {
    mpfr_t mx, my, r;
    mpfr_inits2(256, mx, my, r, (mpfr_ptr)0);
    mpfr_set_d(mx, x, MPFR_RNDN);
    mpfr_set_d(my, y, MPFR_RNDN);
    mpfr_pow(r, mx, my, MPFR_RNDN);
    const double v = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clears(mx, my, r, (mpfr_ptr)0);
    return v;
}

double pow(double x, double y) {
    static double (*library_pow)(double, double);
    static FILE* log;
    static int use_mpfr = -1;
    if (use_mpfr < 0) {
        library_pow = (double (*)(double, double))dlsym(RTLD_NEXT, "pow");
        const char* mode = getenv("VELQUOR_POW");
        use_mpfr = mode != NULL && strcmp(mode, "mpfr") == 0;
        const char* path = getenv("VELQUOR_POW_LOG");
        log = path != NULL ? fopen(path, "a") : NULL;
    }
    const double library = library_pow(x, y);
    const double exact = correctly_rounded(x, y);
    if (log != NULL) {
        fprintf(log, "%a %a %a %a\n", x, y, library, exact);
    }
    return use_mpfr ? exact : library;
}
