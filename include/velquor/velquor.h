/* Velquor's C interface: adaptive Cash-Karp 5(4) integration of a system of
   ordinary differential equations, in single (_f) or double (_d) precision,
   with every expression evaluated with a 64-bit significand and rounded only
   where it is stored, so that a run gives the same bits wherever it is
   built. Valid C99 and C++.

   One call integrates from x1 to x2 (either direction) and reports on every
   outcome where it stopped. Nothing is printed unless a trace is asked for.

       velquor_settings s = velquor_default_settings();
       s.tolerance = 1e-6;
       velquor_result r = velquor_integrate_f(f, &params, n, y, 0.0f, 10.0f, &s, NULL, NULL);
       if (r.status != VELQUOR_REACHED) fprintf(stderr, "%s\n", r.message);

   The C++ interface <velquor/velquor.hpp> is the same integrator with
   callables and types. */
#ifndef VELQUOR_VELQUOR_H
#define VELQUOR_VELQUOR_H

#include <stddef.h>
#include <stdio.h>

#include <velquor/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How an integration ended. */
typedef enum velquor_status {
    VELQUOR_REACHED = 0,          /* x2 reached */
    VELQUOR_STEP_UNDERFLOW = 1,   /* rejections shrank the step until it no longer moved x */
    VELQUOR_STEP_BELOW_HMIN = 2,  /* a proposed step was at or below hmin in magnitude */
    VELQUOR_STEP_LIMIT = 3,       /* max_steps steps did not reach x2 */
    VELQUOR_NON_FINITE_STATE = 4, /* not returned: a trial with a state not finite is rejected */
    VELQUOR_OUT_OF_MEMORY = 5,    /* no working memory */
    VELQUOR_INVALID_ARGUMENT = 6  /* a caller's error; nothing was integrated */
} velquor_status;

/* The text of a status, in one line without a line end. */
VELQUOR_API const char* velquor_status_message(velquor_status status);

/* Receives the trace: length characters (at most 1024) of one or more whole
   lines; only a line longer than 1024 characters comes in consecutive
   pieces. */
typedef void (*velquor_trace_fn)(const char* text, size_t length, void* user_data);

/* The settings of a call, by name. Values are converted to the state type
   (rounded to float for the _f functions, which refuse a tolerance or a
   first step that does not fit a float: one that would become 0 or
   infinite). */
typedef struct velquor_settings {
    double tolerance;          /* largest error of a step relative to the scale |y| + |h y'|; > 0; default 1e-6 */
    double first_step;         /* magnitude of the first step tried (its sign is ignored); 0 (default): the whole
                                  interval */
    double hmin;               /* a proposed step of at most this magnitude ends the call; default 0 */
    int max_steps;             /* steps per call; default 10000 */
    FILE* trace;               /* the step trace, if not NULL; flushed at the end of the call */
    velquor_trace_fn trace_fn; /* or the trace to this function, if not NULL (and trace is NULL) */
    void* trace_user_data;     /* handed to trace_fn */
} velquor_settings;

/* The default settings. */
VELQUOR_API velquor_settings velquor_default_settings(void);

/* What a call leaves, on every outcome. */
typedef struct velquor_result {
    velquor_status status;
    const char* message; /* velquor_status_message(status), or the invalid argument named */
    double x;            /* the last accepted point: x2 when reached, x1 when no step was taken */
    double hdid;         /* the last step taken (0 if none) */
    double hnext;        /* the step proposed after it: hand it on as first_step to continue */
    int nok;             /* steps taken at the size tried */
    int nbad;            /* steps that had to be reduced */
    long nfev;           /* calls of the derivative function */
    int trace_lost;      /* 1 when the trace stream did not take all of the trace */
} velquor_result;

/* The system: reads y[0..n-1] at x and writes dy/dx into dydx[0..n-1].
   The system, the observer and the trace function always return: none of
   them may leave the call with longjmp, which would skip the release of
   the call's working memory. */
typedef void (*velquor_system_f)(float x, const float* y, float* dydx, void* user_data);
typedef void (*velquor_system_d)(double x, const double* y, double* dydx, void* user_data);

/* Called at the start (h = 0) and after every accepted step, with the step h taken. */
typedef void (*velquor_observer_f)(float x, const float* y, float h, void* user_data);
typedef void (*velquor_observer_d)(double x, const double* y, double h, void* user_data);

/* Samples at the starts of steps at least `spacing` apart in x (measured from
   the last sample), then the end point; the last entry is kept for the end
   point. The caller supplies xs (capacity values) and ys (n rows of capacity
   values). count and filled are outputs: filled is 1 when a step start was
   due but the table was full. */
typedef struct velquor_samples_f {
    float* xs;
    float** ys;
    int capacity;
    float spacing;
    int count;
    int filled;
} velquor_samples_f;
typedef struct velquor_samples_d {
    double* xs;
    double** ys;
    int capacity;
    double spacing;
    int count;
    int filled;
} velquor_samples_d;

/* Integrates f from (x1, y) to x2. y holds n values: in, the state at x1;
   out, the state at result.x (x2 when reached, else the last accepted
   point). settings NULL: the defaults. observer, samples: NULL for none.
   user_data is handed to f and observer. */
VELQUOR_API velquor_result velquor_integrate_f(velquor_system_f f, void* user_data, int n, float* y, float x1, float x2,
                                               const velquor_settings* settings, velquor_observer_f observer,
                                               velquor_samples_f* samples);
VELQUOR_API velquor_result velquor_integrate_d(velquor_system_d f, void* user_data, int n, double* y, double x1,
                                               double x2, const velquor_settings* settings, velquor_observer_d observer,
                                               velquor_samples_d* samples);

#ifdef __cplusplus
}
#endif

#endif /* VELQUOR_VELQUOR_H */
